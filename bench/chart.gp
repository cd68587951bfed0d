# kalvory's ratio to the fastest peer for every input, on both extraction paths, as an SVG bar chart.
#   gnuplot -e "data='chart.dat'; output='chart.svg'" bench/chart.gp
# The data is bench/run's: one line an input, "name ratio ratio-planar", the same numbers as its table.
set terminal svg size 1200,520 dynamic enhanced font "sans,12" background "white"
set output output
set title "kalvory's median over the fastest peer's (output on a tmpfs; below 1.0 kalvory is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel "time / fastest peer's time"
set yrange [0:*]
set grid ytics
set xtics rotate by -30 nomirror noenhanced
# The labels slant to the right of their bars: the margin holds the last one, of some 20 characters.
set rmargin 14
set key top left
# The 1.0 line: as fast as the fastest peer.
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead lw 2 dt 2 lc rgb "#c00000" front
set label 1 "fastest peer" at graph 1, first 1 right offset -0.5, 0.6 textcolor rgb "#c00000" front
plot data using 2:xtic(1) title "true-colour path" lc rgb "#3060a0", \
     '' using 3 title "planar path" lc rgb "#80b0e0"
