# molvane: `make check` builds and runs every test (normal and sanitized build).

BUILD      ?= build
BUILD_SAN  ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN   = -G Ninja

.PHONY: all setup build build-asan check test test-asan bench clean

all: build

setup:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake $(CMAKE_GEN) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD_SAN)/build.ninja:
	cmake $(CMAKE_GEN) -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DMOLVANE_SANITIZE=ON

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

check: test test-asan

bench: build
	$(BUILD)/bench/molvane_bench

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
