# The two set-up commands: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Warnings are errors on CI.
WERROR ?= $(if $(CI),ON,OFF)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build run test test-sanitize bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
		cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVANTREL_WERROR=$(WERROR); \
	else \
		cmake -S . -B $(BUILD) -DVANTREL_WERROR=$(WERROR) >/dev/null; \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/vantrel

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the threaded tests under ThreadSanitizer, each in a build directory of its own.
# -O1 with line tables only: reports keep their file and line, and the builds
# take some 40% less time than with -O2 -g.
SANITIZE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG' \
	-DVANTREL_BUILD_BENCH=OFF -DVANTREL_WERROR=$(WERROR)
# Every test that runs a walk, a collection or a worker on a thread of its own:
# the labeling walk, the collections (one and several threads, the command
# line's), concurrent pair counting, file operations waiting for a walk, and
# every Qt test (the dialog's workers, closing during a walk), and the video
# imports on their worker threads.
THREADED_TESTS ?= Labeling|FrameCache|LineCount|BufferOrder|Collect|Categor|Parallel|Concurrent|Walk|Worker|Close|Progress|^ui\.|ImportRun|ImportAccuracy
test-sanitize: deps
	cmake -S . -B build-asan $(GENERATOR) $(SANITIZE_FLAGS) -DVANTREL_SANITIZE=address,undefined >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build-tsan $(GENERATOR) $(SANITIZE_FLAGS) -DVANTREL_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp \
		ctest --output-on-failure -j $(JOBS) -R '$(THREADED_TESTS)'

# Release build of the benchmarks in build-bench; prints every result as a ratio.
bench: deps
	@scripts/bench

# libFuzzer runs of the file readers, FUZZ_SECONDS each, in build-fuzz. New
# inputs go to build-fuzz/corpus/<target>; a crash stops with its input saved
# under build-fuzz/crashes/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := FuzzModelFile:model_file FuzzLanguageModel:language_model FuzzTwoView:two_view \
	FuzzLabelFile:label_file \
	FuzzJpegFrame:jpeg_frame
fuzz: deps
	cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_BUILD_UI=OFF \
		-DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(foreach pair,$(FUZZ_TARGETS),$(firstword $(subst :, ,$(pair))))
	@mkdir -p build-fuzz/crashes
	@for pair in $(FUZZ_TARGETS); do \
		target=$${pair%%:*}; corpus=$${pair##*:}; \
		mkdir -p build-fuzz/corpus/$$corpus; \
		echo "== $$target for $(FUZZ_SECONDS) s"; \
		build-fuzz/bin/$$target -max_total_time=$(FUZZ_SECONDS) -max_len=16384 -timeout=10 \
			-rss_limit_mb=2048 -artifact_prefix=build-fuzz/crashes/$$corpus- -print_final_stats=1 \
			build-fuzz/corpus/$$corpus tests/fuzz/corpus/$$corpus || exit 1; \
	done

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz
