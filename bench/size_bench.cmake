# The size walks behind the folder browser; bench/size_bench.sh runs it.
kova_bench_program(size_bench ${CMAKE_CURRENT_SOURCE_DIR}/size_bench.cpp kova_engine)
