# Draws the two charts of measure.sh's sweep from its sweep.csv (a header line, then a line a point; a point
# that could not be driven has empty figures, is left out of the lines and named under the chart):
#   sweep-lateness.png  p99 lateness of deal and turn notices against live tables, a line per core count
#   sweep-cost.png      the server's CPU time per table and resident set per table against live tables
#
# Usage: gnuplot -e "csv='DIR/sweep.csv'; outdir='DIR'; countAfter=S" tools/load/sweep_charts.gp
# Needs the pngcairo terminal (Debian's gnuplot-nox has it).
if (!exists("csv")) csv = "sweep.csv"
if (!exists("outdir")) outdir = "."
# The teenpatti-load --count-after of the runs; < 0: every step was counted.
if (!exists("countAfter")) countAfter = -1

set datafile separator comma
set datafile missing ""

# The core counts in the file, in order of first appearance.
cores = ""
has(list, w) = strstrt(" ".list." ", " ".w." ") > 0
stats csv using (w = sprintf("%d", column("cores")), \
    has(cores, w) ? 0 : (cores = cores.(cores eq "" ? "" : " ").w, 0)) nooutput
if (words(cores) == 0) { print "sweep_charts: no points in ".csv; exit }
# The points not driven, four to a line.
driven = 0
missed = 0
missing = ""
stats csv using (strcol("status") eq "ok" ? (driven = driven + 1, 0) : \
    (missing = missing.(missed == 0 ? "" : (missed % 4 == 0 ? ",\n" : ", ")). \
    sprintf("%d core%s %d tables", column("cores"), column("cores") == 1 ? "" : "s", column("tables")), \
    missed = missed + 1, 0)) nooutput
if (driven == 0) { print "sweep_charts: no point of ".csv." was driven; no charts"; exit }
missingText = missing eq "" ? "" : "not driven (see the status in sweep.csv): ".missing
# Every point asked for sets the x range, those not driven too.
stats csv using "tables" nooutput
xmin = STATS_min / 1.5
xmax = STATS_max * 1.5

# Of line i: its core count, its title, the tables of the file's lines of that count (else undefined, so that
# gnuplot skips the line) and the figure `name` there.
n(i) = word(cores, i) + 0
named(i) = sprintf("%d core%s", n(i), n(i) == 1 ? "" : "s")
x(i) = column("cores") == n(i) ? column("tables") : NaN
y(i, name) = (column("cores") == n(i) && strcol(name) ne "") ? column(name) : NaN
# p99 lateness is drawn on a log axis: a p99 at or below the floor (on time, or early) sits on the floor.
lateFloor = 0.01
late(i, name) = (v = y(i, name), v != v ? NaN : (v < lateFloor ? lateFloor : v))
colour(i) = word("#1f77b4 #d62728 #2ca02c #9467bd #ff7f0e #8c564b", (i - 1) % 6 + 1)

set terminal pngcairo size 1100,650 enhanced font "DejaVu Sans,11"
set output outdir."/sweep-lateness.png"
set title (countAfter < 0 ? "p99 lateness against the promised schedule, over the whole run (the joins included)" : \
    sprintf("p99 lateness against the promised schedule, of the steps %g s or more after the last join", countAfter))
set logscale x 10
set xrange [xmin:xmax]
set format x "%.0s%c"
set xlabel "live tables"
set logscale y 10
set yrange [lateFloor:*]
set ylabel "p99 lateness (ms)"
set grid xtics ytics lc rgb "#dddddd"
set key outside right top box opaque
set label 1 sprintf("a p99 at or below %g ms is drawn at %g", lateFloor, lateFloor) \
    at graph 0.99, graph 0.03 right font ",9" tc rgb "#666666"
missingLines = missed == 0 ? 0 : (missed - 1) / 4 + 1
set label 2 missingText at screen 0.01, screen 0.015 + 0.022 * (missingLines - 1) left \
    font ",9" tc rgb "#aa0000"
set bmargin 4 + 1.2 * missingLines
plot for [i = 1:words(cores)] csv using (x(i)):(late(i, "deal_p99_ms")) \
        with linespoints lw 2 pt 7 lc rgb colour(i) title "deal, ".named(i), \
     for [i = 1:words(cores)] csv using (x(i)):(late(i, "turn_p99_ms")) \
        with linespoints lw 2 dt 2 pt 5 lc rgb colour(i) title "turn, ".named(i)
unset output
unset label 1
unset label 2

set terminal pngcairo size 1100,900 enhanced font "DejaVu Sans,11"
set output outdir."/sweep-cost.png"
set multiplot layout 2,1 title "The server's cost of live tables (each run's window: all tables joined)"
unset logscale y
set yrange [0:*]
set bmargin
set title "CPU time (utime + stime) per table"
set ylabel "CPU (µs per table per second)"
set xlabel ""
plot for [i = 1:words(cores)] csv using (x(i)):(y(i, "cpu_us_per_table_s")) \
        with linespoints lw 2 pt 7 lc rgb colour(i) title named(i)
set title "Resident set per table (the whole server's RSS at the end of the window over the tables)"
set ylabel "RSS (KiB per table)"
set xlabel "live tables"
set label 2 missingText at screen 0.01, screen 0.012 + 0.016 * (missingLines - 1) left \
    font ",9" tc rgb "#aa0000"
set bmargin 3.5 + 1.2 * missingLines
plot for [i = 1:words(cores)] csv using (x(i)):(y(i, "rss_bytes_per_table") / 1024) \
        with linespoints lw 2 pt 7 lc rgb colour(i) title named(i)
unset multiplot
unset output
