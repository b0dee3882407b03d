# Set-up, build and test of Brenvik. Every target installs what it needs.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
PHP_CGI = $(shell command -v php-cgi)
JOBS ?= $(shell nproc)
# Seconds the fuzz targets run, side by side: in make fuzz, and within make test.
FUZZ_SECONDS ?= 300
FUZZ_TEST_SECONDS ?= 30

# Debian packages the build and the tests need; every compile goes through
# ccache (its cache is in ~/.cache/ccache, shared by every clone).
PACKAGES = g++ make cmake ccache libboost-dev libboost-thread-dev libboost-system-dev libgtest-dev php-cgi \
           libasan8 libubsan1 libtsan2
# And for brenvik.exe: the MinGW-w64 cross compiler, GoogleTest's source,
# dpkg-source to unpack Boost's source package, and Wine to run the result.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix googletest dpkg-dev wine64
# The fuzz targets are built by clang, with libFuzzer from its runtime package.
FUZZ_PACKAGES = clang libclang-rt-14-dev

BOOST_SOURCE = $(WINDOWS_BUILD_DIR)/boost/source

# The sanitizers' settings for the suite: every report fails its test.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp"

.PHONY: all deps deps-windows build windows run test test-plain test-asan test-tsan \
        fuzz-deps fuzz-build fuzz fuzz-check bench soak clean

all: build

deps:
	@scripts/install-packages $(PACKAGES)

deps-windows:
	@scripts/install-packages $(PACKAGES) $(WINDOWS_PACKAGES)

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

$(WINDOWS_BUILD_DIR)/CMakeCache.txt: | deps-windows
	scripts/fetch-boost-source $(WINDOWS_BUILD_DIR)/boost
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_BOOST_SOURCE=$(abspath $(BOOST_SOURCE))

# brenvik.exe in $(WINDOWS_BUILD_DIR)/site, next to the sample pages.
windows: deps-windows $(WINDOWS_BUILD_DIR)/CMakeCache.txt
	scripts/fetch-boost-source $(WINDOWS_BUILD_DIR)/boost
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# Serves $(BUILD_DIR)/site/ in the foreground; the folder itself is never
# served, so the address to open is the index page's.
run: build
	@echo "Serving the pages in $(BUILD_DIR)/site/ on port 80: open http://127.0.0.1/index.php"
	@echo "Press any key here (or Ctrl+C) to stop."
	$(BUILD_DIR)/site/brenvik "$$(command -v php-cgi)"

# The suite as built, then the smoke test of brenvik.exe and the layer tests
# cross-built for Windows under Wine (in one Wine prefix), then the suite
# again under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer (without the benchmark, which they do not run, and the
# browser test), then the fuzz targets side by side for a short while.
test: test-plain test-asan test-tsan fuzz-check

test-plain: build windows
	cmake -S . -B $(BUILD_DIR) -DBRENVIK_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD_DIR)) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@scripts/install-packages chromium || echo "*** Chromium could not be installed: the browser test will be skipped (and fails under CI=true). ***"
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -E '^windows_smoke_tests$$'
	scripts/with-wine-prefix sh -c 'cd $(BUILD_DIR) && ctest --output-on-failure -R "^windows_smoke_tests$$" && \
	                               cd $(abspath $(WINDOWS_BUILD_DIR)) && ctest --output-on-failure'

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZER=address -DBRENVIK_BENCH=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZER=thread -DBRENVIK_BENCH=OFF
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

# Brenvik side by side with the spawn floor and its peers (see
# docs/performance.md); the table also goes to $(BUILD_DIR)/bench-results.md.
bench: deps $(BUILD_DIR)/CMakeCache.txt
	@bench/install-peers
	cmake --build $(BUILD_DIR) -j $(JOBS) --target brenvik site_pages bench_programs
	BENCH_OUTPUT=$(BUILD_DIR)/bench-results.md bench/run $(BUILD_DIR)

# The fault and load soak of the program on port 80 with the real php-cgi:
# some minutes, one table (soak/soak.sh). Not part of make test.
soak: build
	soak/soak.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
