# The README's commands. Every target installs what is missing first (scripts/install-deps).
SHELL := /bin/bash
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench format

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

# Quiet: no directory noise, and progress lines only for what is rebuilt.
QUIET_BUILD = -- --no-print-directory | { grep -v -e '\] Built target ' -e 'Copying ui/ into the program directory' || true; }

build: configure
	@set -o pipefail; cmake --build $(BUILD_DIR) -j $(JOBS) $(QUIET_BUILD)

test: build
	@scripts/check-includes
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The first run imports the starter library from the installed study modules (only when the library
# has no KJV yet). With a display the window opens; without one the service runs headless and prints
# its address.
run: build
	@$(BUILD_DIR)/bin/orvant-library import-sword --if-missing
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		$(BUILD_DIR)/bin/orvant-pro; \
	else \
		echo "No display: running headless."; \
		ORVANT_PRO_NO_WINDOW=1 $(BUILD_DIR)/bin/orvant-pro; \
	fi

bench: build
	@set -o pipefail; cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks $(QUIET_BUILD)
	@bench/run-all $(BUILD_DIR)

format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
