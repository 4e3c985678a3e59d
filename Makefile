# kubectl-orvane: build, test and install.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
SOURCES = $(shell find src tests tools fuzz bench -name '*.cpp' -o -name '*.hpp' 2>/dev/null | grep -v node_modules)

.PHONY: all deps build test format format-check install bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target kubectl-orvane

# The whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps format-check
	cmake -S . -B build/asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 900 -j $(JOBS)

format:
	clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 0755 build/release/kubectl-orvane $(DESTDIR)$(PREFIX)/bin/kubectl-orvane

clean:
	rm -rf build
