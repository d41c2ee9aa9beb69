# The front door: `make run` plays the game, `make test` builds and runs
# every test (the normal build and the sanitizer build), `make bench` runs
# the benchmarks. Build types and sanitizer settings live in
# CMakePresets.json; this file only drives the presets.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# `make run PORT=2424 ARGS='--lines 4'`: the telnet port, and more options
# for vantord.
PORT ?= 2323
ARGS ?=

.PHONY: all deps build build-asan test test-normal test-asan run bench deb clean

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

clean:
	rm -rf build build-asan
