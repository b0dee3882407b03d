# Set-up, build and test of Brenvik. Every target installs what it needs.
BUILD_DIR ?= build
PHP_CGI = $(shell command -v php-cgi)
JOBS ?= $(shell nproc)

# Debian packages the build and the tests need.
PACKAGES = g++ make cmake libboost-dev libboost-thread-dev libboost-system-dev libgtest-dev php-cgi

.PHONY: all deps build run test bench clean

all: build

deps:
	@scripts/install-packages $(PACKAGES)

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/site/brenvik "$$(command -v php-cgi)"

# Chromium is needed by the browser test alone, which reports itself skipped
# when it cannot be had.
test: build
	@scripts/install-packages chromium || echo "Chromium could not be installed: the browser test will be skipped."
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Brenvik side by side with the spawn floor and its peers (see README,
# Performance); the table also goes to $(BUILD_DIR)/bench-results.md.
bench: deps $(BUILD_DIR)/CMakeCache.txt
	@bench/install-peers
	cmake --build $(BUILD_DIR) -j $(JOBS) --target brenvik site_pages bench_programs
	BENCH_OUTPUT=$(BUILD_DIR)/bench-results.md bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
