# Convenience targets over CMake. `make run` builds qlt and checks the sample
# text; `make test` builds with the sanitizers and runs every test (gcc);
# `make test-clang` does the same with clang; `make test-tsan` runs them
# under ThreadSanitizer; `make check` runs the format and layering checks,
# lints the manual page and runs clang-tidy on src/; `make bench-profile`
# counts the instructions of a run on one CPU; `make bench-detect` measures the charset detectors on the corpus;
# `make fuzz` runs the fuzz targets for a bounded time; `make install
# PREFIX=...` installs qlt and its manual page (default /usr/local).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE ?= sample/ozero.txt
ARGS ?=
PREFIX ?= /usr/local
# The shared corpus for the tests that use it (they skip without it); empty:
# ../shared/corpus beside the checkout. Taken from the environment too.
QLT_CORPUS_DIR ?=
CORPUS_OPTION = $(if $(QLT_CORPUS_DIR),-DQLT_CORPUS_DIR=$(abspath $(QLT_CORPUS_DIR)))

.PHONY: release run install test test-clang test-tsan check bench bench-compare bench-profile \
  bench-detect bench-stem fuzz clean

release:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DQLT_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS)

# Without a terminal to answer on (a script, CI) and without ARGS, the run
# records every finding and starts from the text's beginning.
run: release
	@args='$(ARGS)'; \
	if [ -z "$$args" ] && ! [ -t 0 ]; then \
	  args='-a -rn'; echo "make run: no terminal to answer on, so with $$args"; \
	fi; \
	echo "$(BUILD)/release/src/qlt $(SAMPLE) $$args"; \
	$(BUILD)/release/src/qlt $(SAMPLE) $$args

# bin/qlt and share/man/man1/qlt.1 under PREFIX (DESTDIR is honoured).
install: release
	cmake --install $(BUILD)/release --prefix $(PREFIX)

test:
	cmake -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Debug -DQLT_SANITIZE=ON -DQLT_WERROR=ON \
	  $(CORPUS_OPTION)
	cmake --build $(BUILD)/test -j $(JOBS)
	cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

test-clang:
	cmake -S . -B $(BUILD)/test-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DQLT_SANITIZE=ON -DQLT_WERROR=ON $(CORPUS_OPTION)
	cmake --build $(BUILD)/test-clang -j $(JOBS)
	cd $(BUILD)/test-clang && ctest --output-on-failure -j $(JOBS)

# Every test, the end-to-end ones with a qlt of this build, under
# ThreadSanitizer (clang, optimised): a report ends the program with status
# 66, which no test expects.
test-tsan:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DQLT_WERROR=ON $(CORPUS_OPTION)
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	  ctest --output-on-failure -j $(JOBS)

# Every source file as clang-format writes it, no library reaching up, a
# manual page that renders without warnings, and src/ clean under the checks
# of .clang-tidy (in parallel, from the compile commands of $(BUILD)/tidy).
FORMATTED = $(shell git ls-files '*.cpp' '*.h')
check:
	clang-format --dry-run -Werror $(FORMATTED)
	bash tools/check_layers.sh
	bash tools/check_man.sh
	TIDY_BUILD=$(BUILD)/tidy JOBS=$(JOBS) bash tools/check_tidy.sh

# Speed and memory figures, from a Release build in $(BUILD)/bench; and qlt
# side by side with a regular expression scan, on a terminal and redirected,
# and on 16 times the novel.
bench:
	BENCH_BUILD=$(abspath $(BUILD))/bench bash bench/run.sh

bench-compare:
	BENCH_BUILD=$(abspath $(BUILD))/bench bash bench/compare.sh

bench-profile:
	BENCH_BUILD=$(abspath $(BUILD))/profile bash bench/profile.sh

# The charset detectors on the corpus in every encoding (bench/README.md).
CORPUS ?= $(or $(QLT_CORPUS_DIR),../shared/corpus)
bench-detect:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQLT_BENCH=ON -DQLT_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS) --target detect_bench
	$(BUILD)/bench/bench/detect_bench $(CORPUS)

# Snowball and Hunspell for the editor's sound-alike filter, on the planted
# and rated pairs of bench/editor (bench/editor/README.md).
bench-stem:
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQLT_BENCH=ON -DQLT_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS) --target stem_bench
	$(BUILD)/bench/bench/stem_bench bench/editor

# Every fuzz target for FUZZ_SECONDS each (see fuzz/README.md).
FUZZ_SECONDS ?= 20
fuzz:
	QLT_FUZZ_JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
