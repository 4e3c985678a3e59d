# kubectl-orvane: build, test and install.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The architecture `make dist` packs: amd64 (this machine's) or arm64, cross-built.
ARCH ?= amd64
SOURCES = $(shell find src include examples tests tools fuzz bench -name '*.cpp' -o -name '*.hpp' 2>/dev/null | grep -v node_modules)

.PHONY: all deps deps-arm64 build build-arm64 test release-test release-test-arm64 format format-check install dist demo demo-central bench fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target kubectl-orvane man_pages identity_client_archive

# The arm64 release programs, cross-built with Debian's cross compiler and the
# arm64 builds of the libraries (cmake/aarch64-linux-gnu.cmake). CMake reads a
# toolchain file on a build directory's first configuration only, and warns of
# one given again: it is given then.
deps-arm64:
	@scripts/install-deps --arm64

build-arm64: deps-arm64
	cmake -S . -B build/release-arm64 $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF \
	  $(if $(wildcard build/release-arm64/CMakeCache.txt),,--toolchain $(CURDIR)/cmake/aarch64-linux-gnu.cmake)
	cmake --build build/release-arm64 -j $(JOBS) --target kubectl-orvane

# The whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# A test that fails twice fails the run; one that passed only on its retry is
# named at the end (scripts/retried-tests), so that no such fault hides.
test: deps format-check
	cmake -S . -B build/asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 900 -j $(JOBS) --repeat until-pass:2 --output-log Testing/ctest-run.log; \
	  status=$$?; ../../scripts/retried-tests Testing/ctest-run.log; exit $$status
	$(MAKE) release-test

# The release programs as users get them: glibc their only shared library, no
# glibc symbol version above 2.34, no OpenSSL symbols exported; then the
# release archive run in a minimal Debian root (made once in build/roots;
# skipped with a line saying why where chroot is not allowed).
release-test: build
	tests/release/programs_test.sh build/release
	tests/release/bare_root_test.sh . build/release build/roots

# The same for the arm64 release (not part of `make test`): its root, made once
# in build/roots-arm64, runs the programs under qemu's user emulation.
release-test-arm64: build-arm64
	tests/release/programs_test.sh build/release-arm64
	tests/release/bare_root_test.sh . build/release-arm64 build/roots-arm64

format:
	clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

# The program, its completion, its manual pages, and the identity client library
# (archive, public header, pkg-config file) for other programs.
install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 0755 build/release/kubectl-orvane $(DESTDIR)$(PREFIX)/bin/kubectl-orvane
	install -d $(DESTDIR)$(PREFIX)/libexec/kubectl-orvane
	install -m 0755 build/release/libexec/kubectl-orvane/kubectl-orvane $(DESTDIR)$(PREFIX)/libexec/kubectl-orvane/kubectl-orvane
	install -m 0755 plugins/kubectl_complete-orvane $(DESTDIR)$(PREFIX)/bin/kubectl_complete-orvane
	install -d $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 0644 build/release/man/*.1 $(DESTDIR)$(PREFIX)/share/man/man1/
	DESTDIR=$(DESTDIR) cmake --install build/release --prefix $(PREFIX) --component identity_client

# The release archive and the finished krew manifest in build/dist; with
# ARCH=arm64 the arm64 archive, which the manifest lists beside the amd64 one
# when both were packed.
ifeq ($(ARCH),amd64)
dist: build
	scripts/dist build/release/kubectl-orvane build/dist
else ifeq ($(ARCH),arm64)
dist: build-arm64
	scripts/dist build/release-arm64/kubectl-orvane build/dist
else
dist:
	$(error ARCH=$(ARCH): the release is built for amd64 and arm64)
endif

# A local OpenID provider and API server on loopback, a real browser login and a
# kubectl request with the token it wrote; stops everything it started.
demo: build
	ORVANE_DEMO_BIN_DIR=build/release node demo/run.js

# The centralized login: a local identity service with a CA of its own, a login
# with --server, and kubectl with the entries it wrote; stops everything too.
demo-central: build
	ORVANE_DEMO_BIN_DIR=build/release node demo/run.js central

# Benchmarks in a release build (not part of the tests): prints the comparisons.
bench: deps
	cmake -S . -B build/bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target orvane_benchmarks
	build/bench/bench/orvane_benchmarks
	JOBS=$(JOBS) bench/token_bench.sh
	bench/kubeconfig_scale.sh

# Every libFuzzer target for FUZZ_SECONDS each (clang 16), from its seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS)
	for target in build/fuzz/fuzz/fuzz_*; do \
	  name=$${target##*/fuzz_}; mkdir -p build/fuzz/corpus/$$name; \
	  cp -n fuzz/corpus/$$name/* build/fuzz/corpus/$$name/ 2>/dev/null || true; \
	  $$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 build/fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf build
