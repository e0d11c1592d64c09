// First module evaluated: the start of the interface's own start-up, for the timing benchmark.
performance.mark("quolm:module-load");
