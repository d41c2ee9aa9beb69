# The front door: `make run` plays the game, `make test` builds and runs
# every test (the normal build and the sanitizer build), `make bench` runs
# the benchmarks. Build types and sanitizer settings live in
# CMakePresets.json; this file only drives the presets.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build build-asan test test-normal test-asan run bench soak fuzz clean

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

run: build
	@scripts/run build

bench: build
	cmake --build --preset default --target benchmarks
	@scripts/bench build

# The crash loop at length: SOAK_WORKERS workers of SOAK_ROUNDS kills each
# (2,000 in all by default); SOAK_SEED repeats a run.
SOAK_WORKERS ?= 20
SOAK_ROUNDS ?= 100
soak: build
	QVXT_CRASH_WORKERS=$(SOAK_WORKERS) QVXT_CRASH_ROUNDS=$(SOAK_ROUNDS) $(if $(SOAK_SEED),QVXT_CRASH_SEED=$(SOAK_SEED)) \
		ctest --preset default -R '^CrashLoop\.' --timeout 14400 -V

clean:
	rm -rf build build-asan
