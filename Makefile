# Set-up, build and test of Brenvik. Every target installs what it needs.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
PHP_CGI = $(shell command -v php-cgi)
JOBS ?= $(shell nproc)

# Debian packages the build and the tests need.
PACKAGES = g++ make cmake libboost-dev libboost-thread-dev libboost-system-dev libgtest-dev php-cgi
# And for brenvik.exe: the MinGW-w64 cross compiler, GoogleTest's source,
# dpkg-source to unpack Boost's source package, and Wine to run the result.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix googletest dpkg-dev wine64

BOOST_SOURCE = $(WINDOWS_BUILD_DIR)/boost/source

.PHONY: all deps deps-windows build windows run test bench clean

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

run: build
	$(BUILD_DIR)/site/brenvik "$$(command -v php-cgi)"

# The native tests, the smoke test of brenvik.exe under Wine among them, then
# the layer tests cross-built for Windows, under Wine.
test: build windows
	cmake -S . -B $(BUILD_DIR) -DBRENVIK_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD_DIR)) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@scripts/install-packages chromium || echo "Chromium could not be installed: the browser test will be skipped."
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure

# Brenvik side by side with the spawn floor and its peers (see README,
# Performance); the table also goes to $(BUILD_DIR)/bench-results.md.
bench: deps $(BUILD_DIR)/CMakeCache.txt
	@bench/install-peers
	cmake --build $(BUILD_DIR) -j $(JOBS) --target brenvik site_pages bench_programs
	BENCH_OUTPUT=$(BUILD_DIR)/bench-results.md bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
