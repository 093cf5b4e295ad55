# ReelKite: `make run` sets up, builds and starts the editor; `make test` sets up, builds and runs
# every suite.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Optimised without debug information: the template-heavy engine compiles and links far faster
# without it. `make BUILD_TYPE=RelWithDebInfo BUILD_FLAGS=` builds with it for debugging.
BUILD_TYPE ?= Release
BUILD_FLAGS ?= -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"

.PHONY: all setup build run test test-cpp test-ui test-e2e sanitize format clean

all: build

setup:
	./scripts/setup-deps.sh
	@for d in frontend testing/mcp-client packaging/fonts packaging/browser; do \
	  if [ -f $$d/package.json ]; then ( cd $$d && ( [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund ) ) || exit 1; fi; \
	done

build: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run build; fi
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(BUILD_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	JOBS=$(JOBS) ./scripts/build-whisper-cli.sh $(BUILD_DIR)

run: build
	$(BUILD_DIR)/bin/reelkite

test: build
	$(MAKE) --no-print-directory test-cpp test-ui test-e2e

test-cpp:
	@echo "== C++ suites (CTest) =="
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-ui:
	@if [ -f frontend/package.json ]; then echo "== UI suites (Vitest) =="; cd frontend && npm run --silent test; fi

test-e2e:
	@if [ -f frontend/package.json ]; then echo "== End-to-end suites (Chromium via playwright-core) =="; cd frontend && npm run --silent e2e; fi

# The C++ suites built and run under AddressSanitizer and UndefinedBehaviorSanitizer, in their own
# folder so the normal build stays as it is. Any report fails the test that triggered it. Leak
# checking is off: the engine's process-wide singletons live until exit by design.
ASAN_DIR ?= build-asan
SANITIZE_FLAGS ?= -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
sanitize: setup
	@if [ -f frontend/package.json ] && [ ! -f frontend/dist/index.html ]; then cd frontend && npm run build; fi
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	@# The speech recogniser is a helper program, not ours to sanitise: take the normal build's.
	@if [ -x $(ASAN_DIR)/bin/binaries/whisper-cli ]; then :; \
	elif [ -x $(BUILD_DIR)/bin/binaries/whisper-cli ]; then \
	  mkdir -p $(ASAN_DIR)/bin/binaries && cp $(BUILD_DIR)/bin/binaries/whisper-cli $(ASAN_DIR)/bin/binaries/; \
	else JOBS=$(JOBS) ./scripts/build-whisper-cli.sh $(ASAN_DIR); fi
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

format:
	find engine backend testing bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) frontend/dist
