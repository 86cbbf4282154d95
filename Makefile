# Vantory Desktop: `make run` runs the app, `make test` runs every test.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
NATIVE_BUILD := $(BUILD)/native
ASAN_BUILD := $(BUILD)/native-asan
# The program that `make install` and `make package` install: no development build.
INSTALL_BUILD := $(BUILD)/native-install
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web native native-asan fuzz-build test-fuzz fuzz test test-native test-asan test-process test-daemon test-web test-dev-service \
        test-desktop test-package typecheck lint run format format-check clean bench install package

all: native

deps:
	@scripts/install-deps

# The front end is built again only when what it is built from changed.
web: deps
	@scripts/build-web $(BUILD)/web.stamp

# The configure step embeds web/dist, so the front end comes first, also under `make -j`.
$(NATIVE_BUILD)/build.ninja: | web
	cmake -S native -B $(NATIVE_BUILD) -G Ninja $(CMAKE_FLAGS)

native: web $(NATIVE_BUILD)/build.ninja
	ninja -C $(NATIVE_BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S native -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORY_SANITIZE=ON -DVANTORY_CORE_ONLY=ON

native-asan: deps $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD) -j $(JOBS)

test: native native-asan fuzz-build
	$(MAKE) --no-print-directory format-check test-native test-asan test-fuzz test-process test-daemon test-web test-dev-service test-package test-desktop

# The front end's tests (and the app under the desktop tests) run in a zone with daylight saving
# and an offset from UTC, so local-time rules cannot pass by matching UTC.
TEST_TZ ?= Europe/Berlin
test-web test-dev-service test-process test-desktop: export TZ = $(TEST_TZ)

test-native:
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure -j $(JOBS)

FUZZ_BUILD := $(BUILD)/fuzz
FUZZERS := fuzz_callback_request:callback_request fuzz_arguments:arguments
FUZZ_SECONDS ?= 10

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S native -B $(FUZZ_BUILD) -G Ninja -DVANTORY_FUZZ=ON

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	ninja -C $(FUZZ_BUILD) -j $(JOBS)

# Each fuzzer briefly, from the committed seeds (new inputs go to a temporary folder).
test-fuzz:
	@set -o pipefail; for f in $(FUZZERS); do \
	  bin=$${f%%:*}; seeds=native/fuzz/corpus/$${f##*:}; work=$$(mktemp -d); \
	  echo "fuzz: $$bin for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$$bin -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 $$work $$seeds 2>&1 | tail -n 2 \
	    || { rm -rf $$work; exit 1; }; \
	  rm -rf $$work; \
	done

# Longer fuzzing runs: `make fuzz FUZZ_SECONDS=3600`.
fuzz: fuzz-build
	$(MAKE) --no-print-directory test-fuzz FUZZ_SECONDS=$(if $(filter 10,$(FUZZ_SECONDS)),600,$(FUZZ_SECONDS))

test-asan:
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-web:
	cd web && npm run --silent typecheck && npm run --silent lint && npm test && npm run --silent test:e2e

test-dev-service:
	cd dev-service && npm run --silent typecheck && npm test

# vantory-invoke end to end, with the stand-in daemon; needs `make native` first.
test-process:
	node --test native/tests/process/

# The media daemon through its HTTP interface, against a loopback server of real media.
test-daemon:
	python3 -m unittest discover -s tarvo-daemon/tests

# The real app under Xvfb; needs `make native` first.
test-desktop:
	node --test --test-concurrency=1 native/tests/desktop/

# The package: its file list, its desktop entry, and the program started from an unpacked copy.
test-package:
	node --test native/tests/package/

# Installs the program under PREFIX (DESTDIR for a staged install), built in $(INSTALL_BUILD).
PREFIX ?= /usr/local
install: web
	packaging/install-tree "$(DESTDIR)$(PREFIX)" $(INSTALL_BUILD)

# A Debian package of the program in build/.
DEB = $(BUILD)/vantory_$(shell tr -d '[:space:]' < VERSION)_$(shell dpkg --print-architecture).deb
package: web
	packaging/build-deb $(INSTALL_BUILD) $(DEB)

typecheck:
	cd web && npm run --silent typecheck

lint:
	cd web && npm run --silent lint

# Starts the stand-in service and the app against it (under Xvfb when there is no display), in
# the world kept in build/run-world/ (RESET=1 starts it afresh). Builds only the app.
run: web $(NATIVE_BUILD)/build.ninja
	ninja -C $(NATIVE_BUILD) -j $(JOBS) vantory
	@RESET=$(RESET) scripts/run-app $(NATIVE_BUILD)/vantory

format:
	find native -name '*.cpp' -o -name '*.h' | xargs clang-format -i
	cd web && npx prettier --write . ../dev-service ../native/tests/desktop ../native/tests/package

format-check:
	find native -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
	cd web && npx prettier --check . ../dev-service ../native/tests/desktop ../native/tests/package

clean:
	rm -rf $(BUILD) web/dist

# Benchmarks: figures against a reference measured in the same run.
bench: native
	node native/bench/bridge.bench.mjs
	node native/bench/upload.bench.mjs
	node native/bench/download.bench.mjs
	node native/bench/small-files.bench.mjs
	node native/bench/memory.bench.mjs
	node native/bench/folder.bench.mjs
	cd web && UV_THREADPOOL_SIZE=64 npx vitest bench --run src/features/sync/engine/harness/sync.bench.ts
