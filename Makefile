# The two set-up commands: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Warnings are errors on CI.
WERROR ?= $(if $(CI),ON,OFF)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build run test test-sanitize bench clean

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
SANITIZE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=OFF -DVANTREL_WERROR=$(WERROR)
THREADED_TESTS ?= Labeling|Collect|Categor|Parallel|Worker|Walk|Close|Progress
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

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench
