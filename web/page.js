// The browser's terminal for the BBS: xterm.js in the whole window, and a
// WebSocket to the server that served this page. Text messages carry what
// the caller types; binary ones tell the server the terminal's size
// (1, width, height as 16-bit numbers high byte first) and its type
// (2, the name). The server's bytes arrive as binary messages.
'use strict';

(function () {
    const TERMINAL_TYPE = 'xterm-256color';
    const term = new Terminal({ cursorBlink: true, scrollback: 2000, convertEol: false });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(document.getElementById('terminal'));
    fit.fit();
    // Tests and the curious read the screen through the terminal itself.
    window.term = term;

    const lost = document.getElementById('lost');
    let socket = null;

    function sendSize() {
        if (socket === null || socket.readyState !== WebSocket.OPEN)
            return;
        const m = new Uint8Array(5);
        m[0] = 1;
        m[1] = term.cols >> 8;
        m[2] = term.cols & 255;
        m[3] = term.rows >> 8;
        m[4] = term.rows & 255;
        socket.send(m);
    }

    function sendType() {
        const m = new Uint8Array(1 + TERMINAL_TYPE.length);
        m[0] = 2;
        for (let i = 0; i < TERMINAL_TYPE.length; i++)
            m[i + 1] = TERMINAL_TYPE.charCodeAt(i);
        socket.send(m);
    }

    function connect() {
        lost.hidden = true;
        const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
        const ws = new WebSocket(scheme + '//' + location.host + '/ws');
        ws.binaryType = 'arraybuffer';
        socket = ws;
        ws.onopen = function () {
            sendType();
            sendSize();
            term.focus();
        };
        ws.onmessage = function (e) {
            if (e.data instanceof ArrayBuffer)
                term.write(new Uint8Array(e.data));
        };
        ws.onclose = function () {
            if (socket !== ws)
                return;
            socket = null;
            lost.hidden = false;
            document.getElementById('reconnect').focus();
        };
    }

    term.onData(function (data) {
        if (socket !== null && socket.readyState === WebSocket.OPEN)
            socket.send(data);
    });
    term.onResize(sendSize);
    window.addEventListener('resize', function () { fit.fit(); });
    document.getElementById('reconnect').addEventListener('click', function () {
        term.reset();
        connect();
    });
    connect();
}());
