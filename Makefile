# Thin wrappers over cmake and ctest.
BUILD ?= build
RELEASE ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300

# Installs the Debian packages a target needs when they are missing (scripts/setup-deps).
SETUP_DEPS = scripts/setup-deps

.PHONY: demo test build release install package bench bench-build bench-peers fuzz clean

build:
	@$(SETUP_DEPS) tool package test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

release:
	@$(SETUP_DEPS) tool
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DBG_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target bildgroesse

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Installs the tool, its manual pages and its documentation under PREFIX (bin/, share/man/,
# share/doc/bildgroesse/); DESTDIR is honoured. package builds build-release/bildgroesse_*.deb.
PREFIX ?= /usr/local
install: release
	cmake --install $(RELEASE) --prefix $(PREFIX)

package: release
	@$(SETUP_DEPS) package
	cd $(RELEASE) && cpack -G DEB

# Makes the sample photos smaller in a scratch folder and says what it did (scripts/demo).
demo: release
	@scripts/demo $(RELEASE)

# Times the tool against the floor over the samples and CORPUS (a folder of photos), in
# Release. bench-peers also installs ImageMagick, GraphicsMagick, libvips and Pillow when
# missing and times them in the same run. BEFORE (another build folder, such as a build of an
# earlier commit) times that build's tool in the same rounds.
CORPUS ?=
BEFORE ?=
ROUNDS ?= 5
SIZE ?= h:600
bench-build:
	@$(SETUP_DEPS) tool bench
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DBG_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target bildgroesse floor stages measure

bench: bench-build
	python3 bench/run_bench.py --build $(RELEASE) --rounds $(ROUNDS) --size $(SIZE) $(if $(CORPUS),--corpus $(CORPUS)) $(if $(BEFORE),--before $(BEFORE))

bench-peers: bench-build
	@$(SETUP_DEPS) bench-peers
	python3 bench/run_bench.py --build $(RELEASE) --rounds $(ROUNDS) --size $(SIZE) --peers $(if $(CORPUS),--corpus $(CORPUS))

# Builds the fuzz targets with clang and libFuzzer and runs each for FUZZ_SECONDS, starting from
# the seeds; findings land in fuzz/corpus-work/artifacts.
fuzz:
	@$(SETUP_DEPS) tool fuzz
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DBG_FUZZ=ON -DBG_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_jpeg fuzz_size fuzz_console
	set -e; for t in jpeg size console; do \
	  mkdir -p fuzz/corpus-work/$$t fuzz/corpus-work/artifacts; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2560 \
	    -artifact_prefix=fuzz/corpus-work/artifacts/$$t- fuzz/corpus-work/$$t fuzz/seeds/$$t; \
	done

clean:
	rm -rf $(BUILD) $(RELEASE)
