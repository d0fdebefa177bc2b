# Convenience targets over CMake. `make run` builds qlt and checks the sample
# text; `make test` builds with the sanitizers and runs every test; `make fuzz`
# runs the fuzz targets for a bounded time.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE ?= sample/ozero.txt
ARGS ?=

.PHONY: release run test bench fuzz clean

release:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DQLT_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS)

run: release
	$(BUILD)/release/src/qlt $(SAMPLE) $(ARGS)

test:
	cmake -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Debug -DQLT_SANITIZE=ON -DQLT_WERROR=ON
	cmake --build $(BUILD)/test -j $(JOBS)
	cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

# Baseline speed and memory figures, from a Release build in $(BUILD)/bench.
bench:
	BENCH_BUILD=$(abspath $(BUILD))/bench bash bench/run.sh

# Every fuzz target for FUZZ_SECONDS each (see fuzz/README.md).
FUZZ_SECONDS ?= 20
fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
