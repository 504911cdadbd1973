# The scaling curve of the boot with real work: time against appliance size,
# ours and its floor, log-log, with the line of time growing as the size
# (from ours at size 1) and the goal's bound 1.3 times above it.
#
#   gnuplot -e "data='scaling.dat'; output='scaling.png'" bench/plot_scaling.gp
#
# data holds one line per size: size factor, our median, the floor's median
# (milliseconds), as table.py --scaling-data writes it.
set terminal pngcairo size 900,600 font "sans,11"
set output output
set title "Boot with real work (the four -c events after build 552): time against appliance size"
set xlabel "appliance size (x the large appliance: 2,000 users, 200 shares, 100 tasks, 20,000 keys)"
set ylabel "median time of one boot (ms)"
set logscale xy
set xrange [0.8:20]
set xtics (1, 2, 4, 8, 16)
set grid
set key top left
# Our time at size 1 (the rows of other sizes are left out of the stats).
stats data using ($1 == 1 ? $2 : 1/0) nooutput
base = STATS_min
plot data using 1:2 with linespoints lw 2 pt 7 title "ours (updater)", \
     data using 1:3 with linespoints lw 2 pt 5 title "floor (bench\\_upgrade\\_floor)", \
     base * x with lines dt 2 lc "gray40" title "ours at size 1, times the size", \
     1.3 * base * x with lines dt 3 lc "red" title "goal: 1.3 x that"
