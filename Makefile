# Thin wrapper over CMake and ctest. `make run ARGS="..."` and `make test` are the whole
# set-up on a fresh Debian 12 machine.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps fuzz-deps configure build run test test-sanitize fuzz bench clean

all: build

# Each build directory remembers the CMAKE_ARGS it was configured with; other arguments
# configure it afresh, from an empty cache.
export CMAKE_ARGS
.PHONY: FORCE
%/cmake-args: FORCE
	@mkdir -p $(@D) && printf '%s\n' "$$CMAKE_ARGS" | cmp -s - $@ || printf '%s\n' "$$CMAKE_ARGS" >$@

# The build and test dependencies; fuzz and bench ask for their own on top.
deps:
	@scripts/install-deps

$(BUILD)/build.ninja: $(BUILD)/cmake-args | deps
	rm -f $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program itself: the tests and their helpers are built by `make test`.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target quillon
	./$(BUILD)/quillon $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(SAN_BUILD)/build.ninja: $(SAN_BUILD)/cmake-args | deps
	rm -f $(SAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUILLON_SANITIZE="address;undefined" $(CMAKE_ARGS)

test-sanitize: deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

$(FUZZ_BUILD)/build.ninja: $(FUZZ_BUILD)/cmake-args | fuzz-deps
	rm -f $(FUZZ_BUILD)/CMakeCache.txt
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF $(CMAKE_ARGS)

fuzz-deps:
	@scripts/install-deps --fuzz

fuzz: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD=$(FUZZ_BUILD) fuzz/run.sh

# bench/run.sh installs what it measures against (scripts/install-deps --bench) and builds
# the benchmarks, which the default build leaves out.
bench: build
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)

.PHONY: package screenshots

# The Debian package, written as $(BUILD)/quillon_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# Runs the real binary in a pseudo-terminal and writes what the screen shows as SVG.
screenshots: build
	./$(BUILD)/tests/e2e/quillon_screenshots docs/img

.PHONY: test-tsan

# ThreadSanitizer over the menu runtime's tests: its key names, width cuts and painter,
# the chooser menu, the stand-alone menu in a pseudo-terminal (reader, timer and painter
# threads), and the runtime under a key flood with millisecond timers.
TSAN_TESTS ?= ^(KeyName|FitWidth|Utf8Complete|Painter|Menu[A-Za-z]*|RuntimeStress)\.

$(TSAN_BUILD)/build.ninja: $(TSAN_BUILD)/cmake-args | deps
	rm -f $(TSAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUILLON_SANITIZE=thread -DQUILLON_BENCH=OFF $(CMAKE_ARGS)

test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target mvu_test chooser_test menu_demo e2e_menu_test \
	  reliability_runtime_test
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'
