# Set-up, build and test of Brenvik. Every target installs what it needs.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
PHP_CGI = $(shell command -v php-cgi)
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs: in make fuzz, and within make test.
FUZZ_SECONDS ?= 300
FUZZ_TEST_SECONDS ?= 20

# Debian packages the build and the tests need.
PACKAGES = g++ make cmake libboost-dev libboost-thread-dev libboost-system-dev libgtest-dev php-cgi \
           libasan8 libubsan1 libtsan2
# The fuzz targets are built by clang, with libFuzzer from its runtime package.
FUZZ_PACKAGES = clang libclang-rt-14-dev

# The sanitizers' settings for the suite: every report fails its test.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp"

.PHONY: all deps build run test test-plain test-asan test-tsan fuzz-deps fuzz-build fuzz fuzz-check soak clean

all: build

deps:
	@scripts/install-packages $(PACKAGES)

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/site/brenvik "$$(command -v php-cgi)"

# The suite as built, then again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then each fuzz target
# for a short while.
test: test-plain test-asan test-tsan fuzz-check

test-plain: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZER=address
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZER=thread
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS)

fuzz-deps: deps
	@scripts/install-packages $(FUZZ_PACKAGES)

fuzz-build: fuzz-deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DBUILD_TESTING=OFF -DBRENVIK_FUZZ=ON
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)

fuzz: fuzz-build
	fuzz/run-all $(FUZZ_DIR) $(FUZZ_SECONDS)

fuzz-check: fuzz-build
	fuzz/run-all $(FUZZ_DIR) $(FUZZ_TEST_SECONDS)

# The fault and load soak of the program on port 80 with the real php-cgi:
# some minutes, one table (bench/soak.sh). Not part of make test.
soak: build
	bench/soak.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
