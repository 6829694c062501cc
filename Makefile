# The top-level commands. Each first installs what is missing.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build deps test test-sanitize fuzz-smoke run install clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# A few seconds of each fuzz target from its seeds, with a fixed random seed
# so a failure repeats (scripts/fuzz for longer runs on fresh seeds).
fuzz-smoke:
	FUZZ_SEED=1 scripts/fuzz 10

# Speed against Info-ZIP zip on seeded boards, many small files among them, a
# few minutes; or against an earlier build's programs, pair by pair, with
# --baseline. Options through BENCH_ARGS, for example
# BENCH_ARGS="--cores 2,3 --size 50 --small-files 10000" or
# BENCH_ARGS="--baseline /path/to/old/bin" (bench/bench.py -h).
.PHONY: bench
bench: build
	python3 bench/bench.py $(BENCH_ARGS)

run: build
	@scripts/run-sample

# The Debian package kestrel, built from a copy of the tree; the .deb goes
# into build/. The package build runs no tests.
.PHONY: deb
deb: deps
	@scripts/build-deb build

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

clean:
	rm -rf build build-sanitize build-fuzz
