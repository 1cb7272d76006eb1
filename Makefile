# browse — top-level entry points. Each target does its own set-up first.
#   make run    install what running needs, build the program, create the demo table if there is none, start it
#   make demo   the same without starting it
#   make test   install what testing needs, build, run every test headless; the suite changes no
#               file outside the build tree and temporary folders (checked on the files the package would own)
#   make test-package  build the Debian package, check it (lintian, appstreamcli), install it,
#               use it and remove it again (root; refused when its files are on the machine otherwise)
#   make bench  install what is missing, build optimised, run the benchmarks
#   make test-asan  the whole suite again, built with clang under AddressSanitizer and
#               UndefinedBehaviorSanitizer, assertions on, every compiler warning an error (BROWSE_WERROR),
#               in build-asan/ (fuzz corpora replayed, benchmarks left out)
#   make fuzz   each fuzz target for FUZZ_SECONDS (default 60) from its corpus, in build-asan/
#   make install PREFIX=/usr/local
#   make package   build a Debian package (.deb) in $(BUILD)/
#   make format    lay the C++ sources out as .clang-format says (scripts/format.sh; --check lists what differs)
#   make clean     remove $(BUILD) and $(ASAN_BUILD)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON makes every compiler warning an error in build/ too (CI sets it); off by default, so
# that a newer compiler's new warnings do not stop a build on a user's machine.
WERROR ?= OFF

.PHONY: all deps build build-program run demo test test-package bench install package clean build-asan test-asan fuzz format

all: build

deps:
	@bash scripts/deps.sh test

# The program, its engine and tabletool only (what running, installing and packaging need).
build-program:
	@bash scripts/deps.sh run
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROWSE_TESTS=OFF -DBROWSE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Everything, the tests and benchmarks with it.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROWSE_TESTS=ON -DBROWSE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build-program
	@bash scripts/demo.sh $(BUILD)

run: demo
	$(BUILD)/bin/browse

test: build
	@bash tests/install/leaves_system_alone.sh $(BUILD) \
	  bash -c 'cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600'

test-package: build-program
	@bash scripts/deps.sh package
	@bash tests/install/package_test.sh $(BUILD)

build-asan:
	@bash scripts/deps.sh test asan
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DBROWSE_SANITIZE=ON -DBROWSE_FUZZ=ON -DBROWSE_WERROR=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 ASAN_OPTIONS=fast_unwind_on_malloc=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1200 -LE bench

fuzz: build-asan
	@bash scripts/fuzz.sh $(ASAN_BUILD) $(FUZZ_SECONDS)

bench: build
	@bash scripts/bench.sh $(BUILD)

install: build-program
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: build-program
	@bash scripts/deps.sh package
	@cd $(BUILD) && cpack -G DEB

format:
	@bash scripts/format.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
