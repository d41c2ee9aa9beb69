#!/usr/bin/python3
"""Read Prometheus text on standard input with the Prometheus client's own
parser and print what it found as JSON: one object per family, by its name
(a counter's without "_total", as the parser names it), with its type and
its samples. A sample that belongs to no family it follows makes the
parser report a family of its own, "untyped": that fails the run (exit 1),
and so does text the parser cannot read.

usage: metrics_parse.py < METRICS
"""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    families = {}
    try:
        for f in text_string_to_metric_families(sys.stdin.read()):
            if f.type == "untyped":
                raise ValueError("a sample outside its family: %s" % f.name)
            if f.name in families:
                raise ValueError("the family %s twice" % f.name)
            families[f.name] = {
                "type": f.type,
                "help": f.documentation,
                "samples": [{"name": s.name, "labels": s.labels, "value": s.value} for s in f.samples],
            }
    except Exception as e:  # the test prints the reason
        print("metrics: %s" % e)
        return 1
    print(json.dumps(families))
    return 0


if __name__ == "__main__":
    sys.exit(main())
