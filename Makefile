# molvane: `make run` builds and starts molvane-sim; `make check` builds and
# runs every test (normal and sanitized build) and every fuzz target (built in
# the sanitized build), ending with a summary (per-test lines:
# <build>/check-tests.log).

BUILD      ?= build
BUILD_SAN  ?= build-asan
# make check runs every fuzz target at once for FUZZ_SECONDS; make fuzz runs
# JOBS at a time, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 20
JOBS       ?= $(shell nproc)
CMAKE_GEN   = -G Ninja

# make run: molvane-sim in the foreground on the simulated board.
SIM_ROOT   ?= $(BUILD)/sim-root
PORT       ?= 20001

.PHONY: all setup build build-asan check test test-asan fuzz bench run clean

all: build

setup:
	@bash scripts/setup

# Both builds use clang (with lld where installed): it builds this tree in
# about three quarters of the time gcc needs.
$(BUILD)/build.ninja:
	CXX=clang++ cmake $(CMAKE_GEN) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitized build also builds the libFuzzer targets.
$(BUILD_SAN)/build.ninja:
	CXX=clang++ cmake $(CMAKE_GEN) -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DMOLVANE_SANITIZE=ON

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)

test: build
	@bash scripts/check tests $(BUILD) $(JOBS)

test-asan: build-asan
	@bash scripts/check tests-san $(BUILD_SAN) $(JOBS)

fuzz: build-asan
	@bash scripts/fuzz $(BUILD_SAN) $(FUZZ_SECONDS) $(JOBS)

check: build build-asan
	@bash scripts/check all $(BUILD) $(BUILD_SAN) $(FUZZ_SECONDS) $(JOBS)

bench: build
	$(BUILD)/bench/molvane_bench

# Builds only what it runs (molvane-sim) and asn1tool, to look at frames.
run: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target molvane-sim asn1tool
	@mkdir -p $(SIM_ROOT)/usr/local/etc
	@test -f $(SIM_ROOT)/usr/local/etc/server.conf || cp scripts/server.conf.example $(SIM_ROOT)/usr/local/etc/server.conf
	@echo "molvane-sim: board root $(SIM_ROOT), configuration $(SIM_ROOT)/usr/local/etc/server.conf"
	@echo "molvane-sim: listens on TCP port $(PORT) on every address (0.0.0.0:$(PORT)); a controller on this machine connects to 127.0.0.1:$(PORT) (LGCP in TPKT frames)"
	@echo "molvane-sim: Ctrl-C stops it"
	MOLVANE_SIM_ROOT=$(SIM_ROOT) $(BUILD)/molvane-sim --port $(PORT)

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
