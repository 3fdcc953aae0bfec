BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: deps configure build run test screenshot sanitize fuzz clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Qt WebEngine refuses its sandbox to root: only a root session runs the engine without it.
run: build
	$(if $(filter 0,$(shell id -u)),QTWEBENGINE_DISABLE_SANDBOX=1 )$(BUILD)/src/vistrel

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The README's picture of the main window: the end-to-end test, offscreen against the fake service,
# signs in, adds a user, fetches its posts and grabs the window to docs/main-window.png.
screenshot: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen VISTREL_SCREENSHOT=$(CURDIR)/docs/main-window.png \
	  ./tests/shell_tests --gtest_filter='MainWindowTest.ANewUserSignsInAddsAUserFetchesDownloadsAndExports'

# AddressSanitizer + UndefinedBehaviorSanitizer (with leak detection) over the core test programs,
# in a build folder of their own. GCC 12 warns falsely about maybe-uninitialized values in the
# standard headers through cpp-httplib once the sanitizers are on.
SANITIZE_BUILD ?= build-sanitize
# -O1 -g1: half the compile time of -O2 -g, still with file and line in every report.
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZE_OPT := -O1 -g1 -DNDEBUG
SANITIZE_JOBS ?= $(if $(filter-out 1 2 3 4 5 6 7 8,$(JOBS)),8,$(JOBS))

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS) $(SANITIZE_OPT)" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS) $(SANITIZE_OPT) -Wno-error=maybe-uninitialized" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(SANITIZE_JOBS) --target platform_tests store_tests model_tests service_tests vistrel-fake-service
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(SANITIZE_JOBS) -L '^(platform|store|model|service)$$' -LE '^keyring$$'

# The decoders under libFuzzer with ASan and UBSan, FUZZ_SECONDS per target.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVISTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
