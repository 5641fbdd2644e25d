# molvane: `make run` builds and starts molvane-sim; `make check` builds and
# runs every test (normal and sanitized build) and every fuzz target (built in
# the sanitized build), ending with a summary (per-test lines:
# <build>/check-tests.log); `make check-gcc` compiles the whole tree with gcc
# (CI instead has gcc compile the normal build: .ci/run).
# For the board (32-bit big-endian PowerPC, `scripts/setup board` installs the
# cross toolchain and the emulator): `make board` cross-builds molvane and
# molvane-sim, `make check-board` runs the test programs under qemu-ppc-static.

BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_GCC  ?= build-gcc
BUILD_BOARD ?= build-board
# The compiler of the normal build (configure-build).
BUILD_CXX  ?= clang++
# make check runs every fuzz target at once for FUZZ_SECONDS; make fuzz runs
# JOBS at a time, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 20
JOBS       ?= $(shell nproc)
# Compile jobs: two more than JOBS (ninja's own default), so that the
# processors stay busy while a job waits on the disk or a link.
BUILD_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
CMAKE_GEN   = -G Ninja

# make run: molvane-sim in the foreground on the simulated board.
SIM_ROOT   ?= $(BUILD)/sim-root
PORT       ?= 20001

.PHONY: all setup setup-board configure-build configure-build-asan configure-build-board \
        build build-asan build-gcc build-board check check-gcc test test-asan fuzz bench run \
        board check-board clean

all: build

setup:
	@bash scripts/setup

setup-board:
	@bash scripts/setup board

# Every build that make configures treats warnings as errors
# (-DMOLVANE_WERROR=ON; a plain cmake configure does not). A folder is
# configured when it is not yet, or not with -Werror.
configured = grep -qsx 'MOLVANE_WERROR:BOOL=ON' $(1)/CMakeCache.txt && test -f $(1)/build.ninja
CONFIGURE  = cmake $(CMAKE_GEN) -S . -DMOLVANE_WERROR=ON

# The test builds use clang (with lld where installed): it builds this tree
# in about three quarters of the time gcc needs. CI has gcc build the normal
# build instead (BUILD_CXX=g++), as its gcc compile of the whole tree.
configure-build:
	@$(call configured,$(BUILD)) || CXX=$(BUILD_CXX) $(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitized build also builds the libFuzzer targets.
configure-build-asan:
	@$(call configured,$(BUILD_SAN)) || \
	  CXX=clang++ $(CONFIGURE) -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DMOLVANE_SANITIZE=ON

# The board's build: the cross toolchain, GoogleTest built for the target,
# no benchmarks.
configure-build-board:
	@$(call configured,$(BUILD_BOARD)) || \
	  $(CONFIGURE) -B $(BUILD_BOARD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/powerpc-linux-gnu.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_BENCH=OFF

build: setup configure-build
	cmake --build $(BUILD) -j $(BUILD_JOBS)

build-asan: setup configure-build-asan
	cmake --build $(BUILD_SAN) -j $(BUILD_JOBS)

# gcc builds the normal build in its own folder.
build-gcc:
	@$(MAKE) --no-print-directory build BUILD=$(BUILD_GCC) BUILD_CXX=g++

build-board: setup setup-board configure-build-board
	cmake --build $(BUILD_BOARD) -j $(BUILD_JOBS)

test: build
	@bash scripts/check tests $(BUILD) $(JOBS)

test-asan: build-asan
	@bash scripts/check tests-san $(BUILD_SAN) $(JOBS)

fuzz: build-asan
	@bash scripts/fuzz $(BUILD_SAN) $(FUZZ_SECONDS) $(JOBS)

check: build build-asan
	@bash scripts/check all $(BUILD) $(BUILD_SAN) $(FUZZ_SECONDS) $(JOBS)

# gcc compiles the whole tree, warnings as errors; make check runs the tests.
check-gcc: build-gcc
	@echo "check-gcc: gcc compiled the whole tree ($(BUILD_GCC)) without warnings"

# The daemon for the board, and molvane-sim built for it.
board: setup setup-board configure-build-board
	cmake --build $(BUILD_BOARD) -j $(BUILD_JOBS) --target molvane molvane-sim

# Every test program of the board's build, under qemu-ppc-static.
check-board: build-board
	@bash scripts/check tests-board $(BUILD_BOARD) $(JOBS)

bench: build
	$(BUILD)/bench/molvane_bench

# Builds only what it runs (molvane-sim) and asn1tool, to look at frames.
run: setup configure-build
	cmake --build $(BUILD) -j $(BUILD_JOBS) --target molvane-sim asn1tool
	@mkdir -p $(SIM_ROOT)/usr/local/etc
	@test -f $(SIM_ROOT)/usr/local/etc/server.conf || cp scripts/server.conf.example $(SIM_ROOT)/usr/local/etc/server.conf
	@echo "molvane-sim: board root $(SIM_ROOT), configuration $(SIM_ROOT)/usr/local/etc/server.conf"
	@echo "molvane-sim: listens on TCP port $(PORT) on every address (0.0.0.0:$(PORT)); a controller on this machine connects to 127.0.0.1:$(PORT) (LGCP in TPKT frames)"
	@echo "molvane-sim: Ctrl-C stops it"
	MOLVANE_SIM_ROOT=$(SIM_ROOT) $(BUILD)/molvane-sim --port $(PORT)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_GCC) $(BUILD_BOARD)
