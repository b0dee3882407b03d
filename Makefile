# Set-up, build and test of Brenvik. Every target installs what it needs.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
# Seconds the fuzz targets run, side by side: in make fuzz, and within make test.
FUZZ_SECONDS ?= 300
FUZZ_TEST_SECONDS ?= 30

# Debian packages the build and the tests need; every compile goes through
# ccache (its cache is in ~/.cache/ccache, shared by every clone), and Ninja
# runs the builds. The program alone needs the first (make run, with PHP
# installed beside its build); its tests GoogleTest too (make test builds
# them as soon as that is in, and installs the rest beside); they run with
# PHP and the sanitizers' runtimes.
PROGRAM_PACKAGES = g++ make cmake ninja-build ccache libboost-dev libboost-thread-dev libboost-system-dev
BUILD_PACKAGES = $(PROGRAM_PACKAGES) libgtest-dev
PHP_PACKAGES = php-cgi
TEST_PACKAGES = $(PHP_PACKAGES) libasan8 libubsan1 libtsan2
PACKAGES = $(BUILD_PACKAGES) $(TEST_PACKAGES)
# And for brenvik.exe: the MinGW-w64 cross compiler, GoogleTest's source,
# dpkg-source to unpack Boost's source package, and Wine to run the result.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix googletest dpkg-dev wine64
# The fuzz targets are built by clang, with libFuzzer from its runtime package.
FUZZ_PACKAGES = clang libclang-rt-14-dev
# The browser test's browser; without it that test is skipped (and fails under CI=true).
BROWSER_PACKAGES = chromium

BOOST_SOURCE = $(WINDOWS_BUILD_DIR)/boost/source
CONFIGURE = cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A configure says a dozen lines on success: they go to a log, shown on failure.
QUIET = scripts/quietly
# Each step of make test says how long it took (scripts/make-test-phases).
STEP = scripts/timed-step

# The sanitizers' settings for the suite: every report fails its test.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp"

.PHONY: all deps program-deps build-deps php-deps test-deps deps-windows deps-all build program windows run test test-plain test-asan test-tsan \
        fuzz-deps fuzz-build fuzz fuzz-check bench soak clean \
        test-pipeline plain-build plain-tests asan-build asan-tests tsan-build tsan-tests windows-build \
        windows-tests extras-build print-packages

all: build

# One install after another: apt takes a lock of its own.
program-deps:
	@scripts/install-packages $(PROGRAM_PACKAGES)

build-deps: program-deps
	@scripts/install-packages $(BUILD_PACKAGES)

php-deps: | program-deps
	@scripts/install-packages $(PHP_PACKAGES)

test-deps: build-deps
	@$(TEST_INSTALLS) scripts/install-packages $(TEST_PACKAGES)

deps: test-deps

# Within make test (PIPELINE set), the order of its steps; when a step is
# made alone, nothing but what it needs comes before it.
ifdef PIPELINE
AFTER_INSTALLS = deps-all
AFTER_PLAIN_BUILD = plain-build
AFTER_ASAN_BUILD = asan-build
AFTER_TSAN_BUILD = tsan-build
AFTER_WINDOWS_BUILD = windows-build
AFTER_FUZZ_BUILD = fuzz-build
AFTER_THE_REST = plain-tests asan-tests tsan-tests windows-tests extras-build
WINDOWS_SMOKE_OPTION = -DBRENVIK_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD_DIR))
TEST_INSTALLS = $(STEP) "test installs"
endif

# Each install after deps-all within make test: apt runs one at a time.
deps-windows: deps | $(AFTER_INSTALLS)
	@scripts/install-packages $(WINDOWS_PACKAGES)

fuzz-deps: deps | $(AFTER_INSTALLS)
	@scripts/install-packages $(FUZZ_PACKAGES)

# What make test needs beyond the build's own packages, in one install, with
# the Boost source for the Windows build.
deps-all: deps
	@$(STEP) "more installs" sh -c 'scripts/install-packages $(WINDOWS_PACKAGES) $(FUZZ_PACKAGES) $(BROWSER_PACKAGES) || \
	 { scripts/install-packages $(WINDOWS_PACKAGES) $(FUZZ_PACKAGES) && \
	   echo "*** Chromium could not be installed: the browser test will be skipped (and fails under CI=true). ***"; }'
	@$(STEP) "Boost source" scripts/fetch-boost-source $(WINDOWS_BUILD_DIR)/boost

# make run configures the plain tree without its tests, which it needs
# neither to build nor to install GoogleTest for; every other target with
# them (a tree that make run configured is configured again).
ifeq ($(filter-out run program program-deps php-deps,$(or $(MAKECMDGOALS),all)),)
TESTS_OPTION = -DBUILD_TESTING=OFF
else
TESTS_OPTION = -DBUILD_TESTING=ON
endif
WITH_TESTS = grep -q '^BUILD_TESTING:BOOL=ON$$' $(BUILD_DIR)/CMakeCache.txt || \
             $(QUIET) cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=ON

$(BUILD_DIR)/CMakeCache.txt: | program-deps
	@$(QUIET) $(CONFIGURE) -S . -B $(BUILD_DIR) $(TESTS_OPTION) $(WINDOWS_SMOKE_OPTION)

$(ASAN_DIR)/CMakeCache.txt: | deps
	@$(QUIET) $(CONFIGURE) -S . -B $(ASAN_DIR) -DBRENVIK_SANITIZER=address -DBRENVIK_BENCH=OFF

$(TSAN_DIR)/CMakeCache.txt: | deps
	@$(QUIET) $(CONFIGURE) -S . -B $(TSAN_DIR) -DBRENVIK_SANITIZER=thread -DBRENVIK_BENCH=OFF

$(WINDOWS_BUILD_DIR)/CMakeCache.txt: | deps-windows
	@scripts/fetch-boost-source $(WINDOWS_BUILD_DIR)/boost
	@$(QUIET) $(CONFIGURE) -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DBRENVIK_BOOST_SOURCE=$(abspath $(BOOST_SOURCE))

$(FUZZ_DIR)/CMakeCache.txt: | fuzz-deps
	@$(QUIET) $(CONFIGURE) -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF -DBRENVIK_FUZZ=ON

build: deps $(BUILD_DIR)/CMakeCache.txt
	@$(WITH_TESTS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# brenvik.exe in $(WINDOWS_BUILD_DIR)/site, next to the sample pages.
windows: deps-windows $(WINDOWS_BUILD_DIR)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# The program and its pages alone, in $(BUILD_DIR)/site/: one line, then
# Ninja's one-line progress on a terminal, and nothing but its errors and
# warnings elsewhere.
program: program-deps $(BUILD_DIR)/CMakeCache.txt
	@echo "Building the program and its pages in $(BUILD_DIR)/site/"
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target brenvik site_pages -- $$([ -t 1 ] || echo --quiet)

# Serves $(BUILD_DIR)/site/ in the foreground, PHP installed beside the
# build; the folder itself is never served, so the address to open is the
# index page's.
run:
	@$(MAKE) --no-print-directory -j 2 program php-deps
	@echo "Serving the pages in $(BUILD_DIR)/site/ on port 80: open http://127.0.0.1/index.php"
	@echo "Press any key here (or Ctrl+C) to stop."
	@$(BUILD_DIR)/site/brenvik "$$(command -v php-cgi)"

# Every test, as CI runs it: the suite as built; the smoke test of
# brenvik.exe and the layer tests cross-built for Windows under Wine (in one
# Wine prefix); the suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer (without the
# benchmark, which they do not run, and the browser test); the fuzz targets
# side by side for a short while; and the build of the benchmark and the
# soak. The steps run as a pipeline (see docs/testing.md): one tree is built
# at a time, with both cores, while the tests of the tree built before it run
# beside it, since they mostly wait on sockets, PHP and Wine; the fuzz
# targets run alone at the end. Each step's output is shown whole once it
# ends.
test:
	@$(STEP) installs $(MAKE) --no-print-directory build-deps
	@$(MAKE) --no-print-directory -j 4 --output-sync=recurse PIPELINE=1 test-pipeline

test-pipeline: deps-all plain-tests asan-tests tsan-tests windows-tests extras-build fuzz-check

# The builds, in make test one at a time in this order: plain,
# AddressSanitizer, ThreadSanitizer, Windows, fuzz targets, the benchmark and
# the soak; deps-all runs beside the first. The plain tree builds the native
# smoke test of brenvik.exe too (a tree configured before lacks it).
plain-build: build-deps $(BUILD_DIR)/CMakeCache.txt
	@grep -q '^BRENVIK_WINDOWS_BUILD:PATH=$(abspath $(WINDOWS_BUILD_DIR))$$' $(BUILD_DIR)/CMakeCache.txt && \
	 grep -q '^BUILD_TESTING:BOOL=ON$$' $(BUILD_DIR)/CMakeCache.txt || \
	 $(QUIET) cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=ON -DBRENVIK_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD_DIR))
	$(STEP) "plain build" cmake --build $(BUILD_DIR) -j $(JOBS) --target brenvik site_pages test_programs

# PHP comes beside the plain build, in make test.
plain-tests: plain-build deps
	cd $(BUILD_DIR) && $(CURDIR)/$(STEP) "plain tests" ctest --output-on-failure -j $(JOBS) -E '^windows_smoke_tests$$|^BrowserTest\.'

asan-build: deps $(ASAN_DIR)/CMakeCache.txt | $(AFTER_PLAIN_BUILD)
	$(STEP) "ASan build" cmake --build $(ASAN_DIR) -j $(JOBS)

asan-tests: asan-build
	cd $(ASAN_DIR) && $(ASAN_ENV) $(CURDIR)/$(STEP) "ASan tests" ctest --output-on-failure -j $(JOBS)

tsan-build: deps $(TSAN_DIR)/CMakeCache.txt | $(AFTER_ASAN_BUILD)
	$(STEP) "TSan build" cmake --build $(TSAN_DIR) -j $(JOBS)

tsan-tests: tsan-build
	cd $(TSAN_DIR) && $(TSAN_ENV) $(CURDIR)/$(STEP) "TSan tests" ctest --output-on-failure -j $(JOBS)

windows-build: deps-windows $(WINDOWS_BUILD_DIR)/CMakeCache.txt | $(AFTER_TSAN_BUILD)
	$(STEP) "Windows build" cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# The browser test here, once Chromium is installed. After plain-tests: two
# ctest runs in one tree would share its log files.
windows-tests: windows-build plain-build | $(AFTER_INSTALLS) plain-tests
	@scripts/install-packages $(BROWSER_PACKAGES) || \
	 echo "*** Chromium could not be installed: the browser test will be skipped (and fails under CI=true). ***"
	cd $(BUILD_DIR) && $(CURDIR)/$(STEP) "browser tests" ctest --output-on-failure -R '^BrowserTest\.'
	$(STEP) "Windows tests" scripts/with-wine-prefix sh -c 'cd $(BUILD_DIR) && ctest --output-on-failure -R "^windows_smoke_tests$$" && \
	                               cd $(abspath $(WINDOWS_BUILD_DIR)) && ctest --output-on-failure'

fuzz-build: fuzz-deps $(FUZZ_DIR)/CMakeCache.txt | $(AFTER_WINDOWS_BUILD)
	$(STEP) "fuzz build" cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)

extras-build: plain-build | $(AFTER_FUZZ_BUILD)
	$(STEP) "benchmark and soak build" cmake --build $(BUILD_DIR) -j $(JOBS)

# Alone, after everything else: the targets' runs are bounded in time, not
# in inputs, so they get the whole machine.
fuzz-check: fuzz-build | $(AFTER_THE_REST)
	$(STEP) fuzzing fuzz/run-all $(FUZZ_DIR) $(FUZZ_TEST_SECONDS)

# One part of make test alone, in order.
test-plain: plain-tests
	@$(MAKE) --no-print-directory windows-tests

test-asan: asan-tests

test-tsan: tsan-tests

fuzz: fuzz-build
	fuzz/run-all $(FUZZ_DIR) $(FUZZ_SECONDS)

# Brenvik side by side with the spawn floor and its peers (see
# docs/performance.md); the table also goes to $(BUILD_DIR)/bench-results.md.
bench: deps $(BUILD_DIR)/CMakeCache.txt
	@$(WITH_TESTS)
	@bench/install-peers
	cmake --build $(BUILD_DIR) -j $(JOBS) --target brenvik site_pages bench_programs
	BENCH_OUTPUT=$(BUILD_DIR)/bench-results.md bench/run $(BUILD_DIR)

# The fault and load soak of the program on port 80 with the real php-cgi:
# some minutes, one table (soak/soak.sh). Not part of make test.
soak: build
	soak/soak.sh $(BUILD_DIR)

# Every package a target installs, for scripts/time-clean-test --fresh.
print-packages:
	@echo $(PACKAGES) $(WINDOWS_PACKAGES) $(FUZZ_PACKAGES) $(BROWSER_PACKAGES)

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
