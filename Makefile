# The front door: `make run` plays the game, `make test` builds and runs
# every test (the normal build and the sanitizer build), `make bench` runs
# the benchmarks. Build types and sanitizer settings live in
# CMakePresets.json; this file only drives the presets.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# `make run PORT=2424 ARGS='--lines 4'`: the telnet port, and more options
# for vantord.
PORT ?= 2323
ARGS ?=

.PHONY: all deps build build-asan test test-normal test-asan run bench soak soak-bench fuzz deb clean

all: build

deps:
	@scripts/deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-normal: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test: test-normal test-asan

# What `make run` starts, and nothing more (no tests, no benchmarks): the
# host with its web page, the launcher, the game daemon, the compiled
# questions (and the compiler that makes them), and the door other BBS
# software on this machine runs.
RUN_TARGETS = vantord playqvxt qvxt qvxt-data qvxt-door

run: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target $(RUN_TARGETS)
	@PORT='$(PORT)' scripts/run build $(ARGS)

# The Debian package, qvxt_VERSION_ARCH.deb in build/: installed under /usr,
# whatever prefix the build had before.
deb: deps
	cmake --preset default -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build --preset default -j $(JOBS)
	cd build && cpack -G DEB

bench: build
	cmake --build --preset default --target benchmarks
	@scripts/bench build

# Tests and fuzz targets run in an IPC namespace of their own.
IPC_PRIVATE := $(shell [ "$$(id -u)" = 0 ] && echo unshare --ipc || echo unshare --user --map-root-user --ipc)

# The crash loop at length: SOAK_WORKERS workers of SOAK_ROUNDS kills each
# (2,000 in all by default); SOAK_SEED repeats a run.
SOAK_WORKERS ?= 20
SOAK_ROUNDS ?= 100
soak: build
	cd build/tests/e2e && QVXT_BUILD_DIR=$(CURDIR)/build QVXT_SOURCE_DIR=$(CURDIR) \
		XDG_RUNTIME_DIR=$(CURDIR)/build/tests/runtime \
		QVXT_CRASH_WORKERS=$(SOAK_WORKERS) QVXT_CRASH_ROUNDS=$(SOAK_ROUNDS) $(if $(SOAK_SEED),QVXT_CRASH_SEED=$(SOAK_SEED)) \
		$(IPC_PRIVATE) ./e2e_test_crashloop

# The long game: 64 callers playing and chatting for SOAK_SECONDS (600).
SOAK_SECONDS ?= 600
soak-bench: build
	cmake --build --preset default --target soak_e2e
	QVXT_BUILD_DIR=$(CURDIR)/build QVXT_SOURCE_DIR=$(CURDIR) XDG_RUNTIME_DIR=$(CURDIR)/build/tests/runtime \
		$(IPC_PRIVATE) build/bench/soak_e2e $(SOAK_SECONDS)

# The fuzz targets, built with clang in build-fuzz, each run for FUZZ_SECONDS
# from its seed corpus in fuzz/corpus (what it finds goes to build-fuzz/corpus).
FUZZ_SECONDS ?= 20
# Every fuzz/fuzz_NAME.cpp is a target, so a new one is never left out.
FUZZ_TARGETS = $(patsubst fuzz/fuzz_%.cpp,%,$(wildcard fuzz/fuzz_*.cpp))
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQVXT_FUZZ=ON -DQVXT_WERROR=ON
	cmake --build build-fuzz -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t; \
		echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
		( cd build-fuzz && QVXT_FUZZ_ACTIONS=$(CURDIR)/data/qvxt.act $(IPC_PRIVATE) ./fuzz/fuzz_$$t \
			-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 corpus/$$t $(CURDIR)/fuzz/corpus/$$t \
			> fuzz_$$t.log 2>&1 ) || { tail -40 build-fuzz/fuzz_$$t.log; exit 1; }; \
		grep -E '^#[0-9]+.*DONE' build-fuzz/fuzz_$$t.log | tail -1; \
	done

clean:
	rm -rf build build-asan build-fuzz
