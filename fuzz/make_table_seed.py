#!/usr/bin/env python3
# Writes the table_fuzz seed fuzz/corpus/table_fuzz/shows: one connection joins, then in every round tries a
# show and packs, so that rounds end quickly, the robots thin out and a show between the last two decides a
# round (random bytes seldom get that far, and the points check needs it). The fuzzer reads each choice from
# the end of its input, one byte per choice of fewer than 256 values, so the choices are written in reverse.
# Usage: fuzz/make_table_seed.py fuzz/corpus/table_fuzz/shows
import sys

LOGIN, JOIN, ACT, ADVANCE = 0, 1, 3, 7
OPT_PACKED, OPT_SHOW = 2, 6
STEP_3S, STEP_5S = 5, 6


def act(opt):
    # The own table (choice 2 of 4), seat 4 (odd byte), the action, a bet from the table (odd byte), 0.
    return [ACT, 2, 1, opt, 1, 0]


choices = [LOGIN, 0, 3]  # user u0 with 1000 points
choices += [JOIN, 1, 0]  # under its own id, configuration "1"
for _ in range(40):
    choices += [ADVANCE, STEP_5S] + act(OPT_SHOW) + [ADVANCE, STEP_5S] + act(OPT_SHOW)
    choices += [ADVANCE, STEP_3S] + act(OPT_PACKED) + [ADVANCE, STEP_5S]
with open(sys.argv[1], "wb") as f:
    f.write(bytes(reversed(choices)))
