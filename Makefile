# Vantory Desktop: `make run` runs the app, `make test` runs every test.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
NATIVE_BUILD := $(BUILD)/native
ASAN_BUILD := $(BUILD)/native-asan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web native native-asan test test-native test-asan test-process test-web test-dev-service \
        test-desktop typecheck run format format-check clean bench

all: native

deps:
	@scripts/install-deps

web: deps
	cd web && npm run --silent build

$(NATIVE_BUILD)/build.ninja:
	cmake -S native -B $(NATIVE_BUILD) -G Ninja $(CMAKE_FLAGS)

native: web $(NATIVE_BUILD)/build.ninja
	ninja -C $(NATIVE_BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S native -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORY_SANITIZE=ON -DVANTORY_CORE_ONLY=ON

native-asan: deps $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD) -j $(JOBS)

test: native native-asan
	$(MAKE) --no-print-directory test-native test-asan test-process test-web test-dev-service test-desktop

test-native:
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure -j $(JOBS)

test-asan:
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-web:
	cd web && npm run --silent typecheck && npm test && npm run --silent test:e2e

test-dev-service:
	cd dev-service && npm run --silent typecheck && npm test

# vantory-invoke end to end, with the stand-in daemon; needs `make native` first.
test-process:
	node --test native/tests/process/

# The real app under Xvfb; needs `make native` first.
test-desktop:
	node --test --test-concurrency=1 native/tests/desktop/

typecheck:
	cd web && npm run --silent typecheck

# Starts the stand-in service and the app against it (under Xvfb when there is no display).
run: native
	@scripts/run-app $(NATIVE_BUILD)/vantory

format:
	find native -name '*.cpp' -o -name '*.h' | xargs clang-format -i
	cd web && npx prettier --write . ../dev-service ../native/tests/desktop

format-check:
	find native -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
	cd web && npx prettier --check . ../dev-service ../native/tests/desktop

clean:
	rm -rf $(BUILD) web/dist

# Benchmarks: figures against a reference measured in the same run.
bench: native
	node native/bench/bridge.bench.mjs
