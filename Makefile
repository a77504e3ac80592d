# Thin wrappers over cmake and ctest.
BUILD ?= build
RELEASE ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300

# Installs the Debian packages a target needs when they are missing (scripts/setup-deps).
SETUP_DEPS = scripts/setup-deps

# The time of the last commit stands in for the build time in every file that would carry one
# (the package, the manual pages, the zip), so that one commit builds to the same bytes.
SOURCE_DATE_EPOCH ?= $(shell scripts/version --date)
export SOURCE_DATE_EPOCH

.PHONY: demo test lint build release install uninstall package reproducible bench bench-build \
        bench-peers fuzz clean windows windows-deps test-windows windows-zip arm64 test-arm64

build:
	@$(SETUP_DEPS) tool package test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

release:
	@$(SETUP_DEPS) tool
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DBG_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target bildgroesse

# Every test but lintian's check of the package, which needs about 140 Perl packages: make lint
# runs it (CI does).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE lintian
	@echo "make test: skipped lintian's check of the package (make lint runs it)"

lint: build
	@$(SETUP_DEPS) lint
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -L lintian

# Installs the tool, its manual pages, its bash completion and its documentation under PREFIX
# (bin/, share/man/, share/bash-completion/completions/, share/doc/bildgroesse/); DESTDIR is
# honoured. The list of the files and of the folders it made is kept for each prefix in
# install-manifests/, which make clean leaves, and make uninstall (with the same PREFIX and
# DESTDIR) removes those files and folders again (scripts/install-tree). package builds
# build-release/bildgroesse_<version>_amd64.deb.
PREFIX ?= /usr/local
INSTALL_MANIFEST = install-manifests/$(subst /,_,$(abspath $(DESTDIR)$(PREFIX))).txt
install: release
	@scripts/install-tree install $(RELEASE) "$(PREFIX)" "$(INSTALL_MANIFEST)"

uninstall:
	@scripts/install-tree uninstall "$(PREFIX)" "$(INSTALL_MANIFEST)"

package: release
	@$(SETUP_DEPS) package
	rm -f $(RELEASE)/bildgroesse_*.deb
	cd $(RELEASE) && umask 022 && cpack -G DEB  # cpack gives the .deb's members the umask's modes

# Builds this commit twice, in two clones in two folders, and checks that the package, the .exe
# and the zip come out byte for byte the same (tests/install/check_reproducible.sh).
reproducible: windows-deps
	bash tests/install/check_reproducible.sh . $(WINDOWS)/deps $(JOBS)

# Builds the tool, then makes the sample photos smaller in a scratch folder and says what it did
# (scripts/demo). The set-up's output goes into $(RELEASE)/setup.log, summed up in one line;
# VERBOSE=1 shows it.
demo:
	@scripts/demo $(RELEASE) $(MAKE) --no-print-directory release RELEASE=$(RELEASE) JOBS=$(JOBS)

# Times the tool against the floor over the samples and CORPUS (a folder of photos), in
# Release. bench-peers also installs ImageMagick, GraphicsMagick, libvips and Pillow when
# missing and times them in the same run. BEFORE (another build folder, such as a build of an
# earlier commit) times that build's tool in the same rounds. WINDOWS given on the command line
# (make bench WINDOWS=build-windows) cross-builds the Windows build there and times its
# bildgroesse.exe under Wine in the same rounds, for information. PROGRESSIVE=1 also times each
# CORPUS made progressive without loss by jpegtran, beside its originals.
BENCH_WINDOWS = $(if $(filter command line,$(origin WINDOWS)),$(WINDOWS))
CORPUS ?=
BEFORE ?=
ROUNDS ?= 5
SIZE ?= h:600
PROGRESSIVE ?=
bench-build:
	@$(SETUP_DEPS) tool bench
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DBG_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target bildgroesse floor stages measure

bench: bench-build $(if $(BENCH_WINDOWS),windows)
	python3 bench/run_bench.py --build $(RELEASE) --rounds $(ROUNDS) --size $(SIZE) $(if $(CORPUS),--corpus $(CORPUS)) $(if $(BEFORE),--before $(BEFORE)) $(if $(BENCH_WINDOWS),--windows $(BENCH_WINDOWS)) $(if $(PROGRESSIVE),--progressive)

bench-peers: bench-build $(if $(BENCH_WINDOWS),windows)
	@$(SETUP_DEPS) bench-peers
	python3 bench/run_bench.py --build $(RELEASE) --rounds $(ROUNDS) --size $(SIZE) --peers $(if $(CORPUS),--corpus $(CORPUS)) $(if $(BENCH_WINDOWS),--windows $(BENCH_WINDOWS)) $(if $(PROGRESSIVE),--progressive)

# Builds the fuzz targets with clang and libFuzzer and runs each for FUZZ_SECONDS, starting from
# the seeds; findings land in fuzz/corpus-work/artifacts.
fuzz:
	@$(SETUP_DEPS) tool fuzz
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DBG_FUZZ=ON -DBG_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_jpeg fuzz_entropy fuzz_size fuzz_console
	set -e; for t in jpeg entropy size console; do \
	  mkdir -p fuzz/corpus-work/$$t fuzz/corpus-work/artifacts; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2560 \
	    -artifact_prefix=fuzz/corpus-work/artifacts/$$t- fuzz/corpus-work/$$t fuzz/seeds/$$t; \
	done

# The same tool for 32-bit Windows, cross-built with MinGW-w64 into $(WINDOWS)/bildgroesse.exe:
# static, one file. libjpeg-turbo (from Debian's source package of the version the Linux build
# links) and GoogleTest are cross-built once and kept in $(WINDOWS)/deps.
WINDOWS ?= build-windows
WINDOWS_ABS = $(abspath $(WINDOWS))
WINDOWS_TREE = $(WINDOWS)/build
WINE = windows/wine.sh $(WINDOWS)/wine

windows-deps:
	@$(SETUP_DEPS) tool test windows
	windows/build-libjpeg-turbo.sh $(WINDOWS)/libjpeg-turbo $(WINDOWS)/deps $(JOBS)
	windows/build-googletest.sh $(WINDOWS)/googletest $(WINDOWS)/deps $(JOBS)

windows: windows-deps
	PKG_CONFIG_LIBDIR=$(WINDOWS_ABS)/deps/lib/pkgconfig cmake -S . -B $(WINDOWS_TREE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/windows/toolchain-i686.cmake \
	  -DBG_WINDOWS_DEPS=$(WINDOWS_ABS)/deps -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_TREE) -j $(JOBS) --target bildgroesse
	cp $(WINDOWS_TREE)/bildgroesse.exe $(WINDOWS)/bildgroesse.exe

# The .exe for its users: $(WINDOWS)/bildgroesse-<version>-win32.zip with a readme in German
# and English and the licence texts of what the .exe carries inside; the listing, the CR LF
# line ends and the licence sentence are checked as it is made (windows/make-zip.sh).
windows-zip: windows
	windows/make-zip.sh $(WINDOWS)

# Cross-builds the unit tests and runs them under Wine (a prefix in $(WINDOWS)/wine, made on
# first use), then the end-to-end tests of the Linux build against the .exe: they start it
# through Wine and the test launcher, which hands it its command line byte for byte, and compare
# its outputs with those of the Linux build. Last, the zip's Send-to batch file runs under
# Wine's cmd as Explorer starts it.
E2E_WINDOWS = BG_E2E_WINE=$(CURDIR)/windows/wine.sh BG_E2E_WINE_PREFIX=$(WINDOWS_ABS)/wine \
  BG_E2E_LAUNCHER=$(abspath $(WINDOWS_TREE))/tests/launcher.exe BG_E2E_TOOL=$(WINDOWS_ABS)/bildgroesse.exe \
  BG_E2E_FAULT_PROBE=$(abspath $(WINDOWS_TREE))/tests/fault_probe.exe \
  BG_E2E_FAULT_TOOL=$(abspath $(WINDOWS_TREE))/tests/fault_tool.exe
test-windows: windows-zip build
	cmake --build $(WINDOWS_TREE) -j $(JOBS) --target unit_tests fault_probe fault_tool launcher
	$(WINE) start
	status=0; \
	$(WINE) run $(WINDOWS_TREE)/tests/unit_tests.exe </dev/null || status=1; \
	$(E2E_WINDOWS) $(BUILD)/tests/e2e_tests </dev/null || status=1; \
	$(WINE) stop; \
	bash tests/install/check_send_to.sh $(WINDOWS)/bildgroesse-*-win32.zip $(WINDOWS) samples/cam_canon_g2.jpg || status=1; \
	exit $$status

# The same tool for 64-bit ARM Linux, cross-built with Debian's aarch64 compiler into
# $(ARM64)/bildgroesse against Debian's arm64 packages of libjpeg-turbo and GoogleTest,
# installed beside the machine's own (multiarch).
ARM64 ?= build-arm64
arm64:
	@$(SETUP_DEPS) tool test arm64
	cmake -S . -B $(ARM64) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/arm64/toolchain-aarch64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(ARM64) -j $(JOBS) --target bildgroesse

# Runs the arm64 unit tests under qemu-user, then the arm64 tool and the x86-64 build's over
# the samples, ../shared/testdata, ../shared/testdata-odd and ARM64_CAMERA (five camera photos
# of ../shared/bench-photos, one of each chroma sampling and one with restart markers) at three
# sizes, and compares what they write byte for byte (arm64/compare-outputs.sh). Photos missing
# from ../shared are left out. ARM64_STRICT=0 reports the comparison without failing on it.
ARM64_PHOTOS = samples $(wildcard ../shared/testdata ../shared/testdata-odd)
ARM64_CAMERA = canon_g11 canon_1ds_nn samsung_s9plus canon_30d fuji_f40fd
ARM64_STRICT ?= 1
test-arm64: arm64 build
	cmake --build $(ARM64) -j $(JOBS) --target unit_tests
	status=0; \
	qemu-aarch64 $(ARM64)/tests/unit_tests </dev/null || status=1; \
	rm -rf $(ARM64)/camera && mkdir -p $(ARM64)/camera && \
	for photo in $(ARM64_CAMERA); do \
	  if [ -f ../shared/bench-photos/$$photo.jpg ]; then cp ../shared/bench-photos/$$photo.jpg $(ARM64)/camera/; fi; \
	done; \
	EMULATOR=qemu-aarch64 JOBS=$(JOBS) STRICT=$(ARM64_STRICT) arm64/compare-outputs.sh \
	  $(BUILD)/bildgroesse $(ARM64)/bildgroesse $(ARM64_PHOTOS) $(ARM64)/camera || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD) $(RELEASE) $(WINDOWS) $(ARM64) $(FUZZ_BUILD) fuzz/corpus-work
