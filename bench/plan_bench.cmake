# The dry-run plan over a generated tree and the bare walk that bounds it;
# bench/plan_bench.sh runs both beside rsync's dry run.
kova_bench_program(plan_bench ${CMAKE_CURRENT_SOURCE_DIR}/plan_bench.cpp kova_engine)
kova_bench_program(walk_bench ${CMAKE_CURRENT_SOURCE_DIR}/walk_bench.cpp kova_engine)
