# Two entry points: `make run` (build what is missing, start the app) and
# `make test` (build everything with test settings, run every test).
JOBS ?= $(shell nproc)
OUT_TEST := out/test
OUT_REL  := out/release
CMAKE_GEN := -G Ninja

.PHONY: deps check-programs check-style ui-deps ui-test ui-release host-test host-release test test-host test-asan test-ui test-e2e run bench clean

deps:
	bash scripts/install-deps.sh

# Every program a test or script starts must come from the install script.
check-programs: deps
	node scripts/check-programs.mjs
	node --test --test-reporter=dot scripts/check-programs.test.mjs

# Formatting (prettier, clang-format) and the interface's type check.
check-style: ui-deps
	npm run format:check
	npm run check

ui-deps: deps
	@if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then npm ci --no-audit --no-fund; fi

# The interface's build output (build/) is embedded into the executable;
# LUMORA_SETTINGS picks config/settings.<name>.json for the outside addresses.
ui-test: ui-deps
	LUMORA_SETTINGS=test npm run build

ui-release: ui-deps
	LUMORA_SETTINGS=release npm run build

host-test: ui-test
	cmake -S . -B $(OUT_TEST) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_TEST_BUILD=ON -DLUMORA_AUTOMATION=ON -DLUMORA_BENCH=ON
	cmake --build $(OUT_TEST) -j $(JOBS)

host-release: ui-release
	cmake -S . -B $(OUT_REL) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(OUT_REL) -j $(JOBS)
	cmake --install $(OUT_REL) --prefix $(OUT_REL)/bundle

test-host: host-test
	cd $(OUT_TEST) && ctest --output-on-failure -j $(JOBS)

# The host's logic once more under AddressSanitizer and UBSan.
test-asan: deps
	cmake -S . -B out/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_BUILD_SHELL=OFF -DLUMORA_TEST_BUILD=ON
	cmake --build out/asan -j $(JOBS)
	cd out/asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-ui: host-test
	LUMORA_STDIO=$(CURDIR)/$(OUT_TEST)/src/stdio/lumora-stdio npm run test:unit

test-e2e: host-test
	LUMORA_BIN=$(CURDIR)/$(OUT_TEST)/src/shell/lumora npm run test:e2e

test: check-programs check-style test-host test-asan test-ui test-e2e

run: host-release
	bash scripts/run.sh $(OUT_REL)/bundle

bench: host-test
	bash bench/run.sh $(OUT_TEST)

clean:
	rm -rf out build .svelte-kit
