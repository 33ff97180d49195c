# A whole backup run (plan and execution) over generated trees, and the bare
# copy loop that bounds it; bench/backup_bench.sh runs it beside rsync and cp.
kova_bench_program(backup_bench ${CMAKE_CURRENT_SOURCE_DIR}/backup_bench.cpp kova_engine)
