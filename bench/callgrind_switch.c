/* Switches callgrind's instrumentation on and off around the measured part of
   a benchmark run (bench/profile_target.py loads it with ctypes). */
#include <valgrind/callgrind.h>

void vorn_bench_start(void) { CALLGRIND_START_INSTRUMENTATION; }
void vorn_bench_stop(void) { CALLGRIND_STOP_INSTRUMENTATION; }
