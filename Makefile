# browse — top-level entry points. Each target does its own set-up first.
#   make run    install what is missing, build, create the demo table if there is none, start the program
#   make test   install what is missing, build, run every test headless
#   make bench  install what is missing, build optimised, run the benchmarks
#   make test-asan  the whole suite again, built with clang under AddressSanitizer and
#               UndefinedBehaviorSanitizer, assertions on, in build-asan/ (fuzz corpora replayed, benchmarks left out)
#   make fuzz   each fuzz target for FUZZ_SECONDS (default 60) from its corpus, in build-asan/
#   make install PREFIX=/usr/local
#   make package   build a Debian package (.deb) in $(BUILD)/
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run demo test bench install package clean build-asan test-asan fuzz

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

run: demo
	$(BUILD)/bin/browse

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DBROWSE_SANITIZE=ON -DBROWSE_FUZZ=ON >/dev/null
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

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
