// The room's page: it reads /api/stats from the server that served it every
// 15 seconds and lays the room out again, without reloading. Every name and
// every other text from the server goes into the page as text (textContent),
// never as markup.
'use strict';

(function () {
    const REFRESH_MS = 15000;
    const DAY_S = 24 * 60 * 60;
    const SVG = 'http://www.w3.org/2000/svg';
    const CHART_W = 960, CHART_H = 180, PAD = 24;

    // How many times the data has been read; tests wait on it.
    window.statsLoads = 0;

    function cell(row, text, className) {
        const td = document.createElement('td');
        td.textContent = String(text);
        if (className)
            td.className = className;
        row.appendChild(td);
    }

    // Fill the body of table id with one row per item; each item's cells
    // come from cells(item) as [text, is-a-number] pairs.
    function fill(id, items, cells, empty) {
        const body = document.querySelector('#' + id + ' tbody');
        const columns = document.querySelectorAll('#' + id + ' thead th').length;
        body.replaceChildren();
        for (const item of items) {
            const row = document.createElement('tr');
            for (const [text, number] of cells(item))
                cell(row, text, number ? 'number' : '');
            body.appendChild(row);
        }
        if (items.length === 0) {
            const row = document.createElement('tr');
            cell(row, empty, 'empty');
            row.firstChild.colSpan = columns;
            body.appendChild(row);
        }
    }

    function where(w) {
        if (w.where === 'game')
            return 'in the game';
        if (w.where === 'menu')
            return 'at the menu';
        return 'in ' + (w.door || 'a door');
    }

    function showRoom(d) {
        const r = d.room;
        let text = r.players === 0 ? 'Nobody is in the game.'
            : (r.players === 1 ? '1 player is' : r.players + ' players are') + ' in the game' +
              (r.question > 0 ? ', on question ' + r.question + '.' : '.');
        text += ' Since the BBS started: ' + r.asked + ' question' + (r.asked === 1 ? '' : 's') + ' asked, ' +
            r.right + ' answered right.';
        document.getElementById('room').textContent = text;
        fill('who', d.who, w => [[w.name], [w.way], [where(w)]], 'Nobody is on.');
    }

    function svg(name, attrs) {
        const e = document.createElementNS(SVG, name);
        for (const k of Object.keys(attrs))
            e.setAttribute(k, String(attrs[k]));
        return e;
    }

    function label(x, y, text, anchor) {
        const t = svg('text', { x: x, y: y, 'text-anchor': anchor });
        t.textContent = text;
        return t;
    }

    // The players in the game over the last day, one point a minute.
    function showChart(d) {
        const points = d.samples.points;
        const end = d.generated, start = end - DAY_S;
        let most = 1;
        for (const [, n] of points)
            most = Math.max(most, n);
        const x = t => PAD + (t - start) / DAY_S * (CHART_W - 2 * PAD);
        const y = n => CHART_H - PAD - n / most * (CHART_H - 2 * PAD);
        const chart = svg('svg', { viewBox: '0 0 ' + CHART_W + ' ' + CHART_H, role: 'img',
                                   'aria-label': 'players in the game over the last 24 hours' });
        chart.appendChild(svg('line', { class: 'axis', x1: PAD, y1: CHART_H - PAD, x2: CHART_W - PAD,
                                        y2: CHART_H - PAD }));
        chart.appendChild(svg('line', { class: 'axis', x1: PAD, y1: PAD, x2: PAD, y2: CHART_H - PAD }));
        const shown = points.filter(([t]) => t >= start);
        if (shown.length > 1)
            chart.appendChild(svg('polyline', { class: 'line',
                points: shown.map(([t, n]) => x(t).toFixed(1) + ',' + y(n).toFixed(1)).join(' ') }));
        if (shown.length === 1)
            chart.appendChild(svg('circle', { class: 'point', cx: x(shown[0][0]), cy: y(shown[0][1]), r: 3 }));
        chart.appendChild(label(PAD - 4, PAD + 4, String(most), 'end'));
        chart.appendChild(label(PAD - 4, CHART_H - PAD + 4, '0', 'end'));
        chart.appendChild(label(PAD, CHART_H - 6, '24 hours ago', 'start'));
        chart.appendChild(label(CHART_W - PAD, CHART_H - 6, 'now', 'end'));
        document.getElementById('chart').replaceChildren(chart);
    }

    function board(id, b) {
        document.getElementById(id + '-from').textContent = 'Since ' + b.from;
        fill(id, b.rows, r => [[r.rank, true], [r.name], [r.points, true], [r.answers, true],
                               [r.avg_seconds.toFixed(1), true]], 'Nobody has scored yet.');
    }

    function streaks(id, rows) {
        fill(id, rows, r => [[r.rank, true], [r.name], [r.length + (r.ongoing ? '*' : ''), true], [r.ended]],
             'Nobody has scored yet.');
    }

    function show(d) {
        showRoom(d);
        showChart(d);
        board('week', d.week);
        board('month', d.month);
        fill('top', d.top, t => [[t.rank, true], [t.name], [t.score, true]], 'Nobody has scored yet.');
        streaks('streaks-all', d.streaks.all_time);
        streaks('streaks-month', d.streaks.month);
        const status = document.getElementById('status');
        status.className = '';
        status.textContent = 'Updated ' + new Date(d.generated * 1000).toLocaleTimeString() + '.';
    }

    function load() {
        fetch('/api/stats', { cache: 'no-store' })
            .then(r => {
                if (!r.ok)
                    throw new Error('the server answered ' + r.status);
                return r.json();
            })
            .then(d => {
                show(d);
                window.statsLoads++;
            })
            .catch(e => {
                const status = document.getElementById('status');
                status.className = 'stale';
                status.textContent = 'The BBS could not be reached (' + e.message + '); trying again.';
            })
            .finally(() => setTimeout(load, REFRESH_MS));
    }

    load();
}());
