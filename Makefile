# browse — top-level entry points. Each target does its own set-up first.
#   make run    install what is missing, build, create the demo table if there is none, start the program
#   make test   install what is missing, build, run every test headless
#   make bench  install what is missing, build optimised, run the benchmarks
#   make install PREFIX=/usr/local
#   make package   build a Debian package (.deb) in $(BUILD)/
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run demo test bench install package clean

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

bench: build
	@bash scripts/bench.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
