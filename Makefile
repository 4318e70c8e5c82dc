# The README's commands. Every target installs what is missing first (scripts/install-deps).
SHELL := /bin/bash
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench fuzz format windows-check

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

# Quiet: no directory noise, and progress lines only for what is rebuilt.
QUIET_BUILD = -- --no-print-directory | { grep -v -e '\] Built target ' -e 'Copying ui/ into the program directory' || true; }

# The program's own executables only; `make test` builds everything else too.
build: configure
	@set -o pipefail; cmake --build $(BUILD_DIR) -j $(JOBS) --target program $(QUIET_BUILD)

test: configure
	@set -o pipefail; cmake --build $(BUILD_DIR) -j $(JOBS) $(QUIET_BUILD)
	@scripts/check-includes
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@JOBS=$(JOBS) scripts/windows-check --if-installed

# The platform layer cross-built for Windows (mingw-w64) and its tests run under wine.
windows-check:
	@scripts/install-deps --windows
	@JOBS=$(JOBS) scripts/windows-check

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

# libFuzzer targets built with clang, ASan and UBSan in a build folder of their own (not part of
# `make test`, which runs the seed corpora once). Run one with a scratch corpus first:
# build-fuzz/fuzz/intake_extract_fuzz /tmp/corpus fuzz/intake/corpus/extract
FUZZ_BUILD_DIR ?= build-fuzz
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -DORVANT_BUILD_FUZZ=ON -DORVANT_BUILD_TESTS=OFF \
		-DORVANT_BUILD_BENCH=OFF -DORVANT_WITH_WINDOW=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target intake_extract_fuzz intake_commentary_fuzz intake_author_fuzz \
		intake_docx_fuzz export_docx_fuzz

format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
