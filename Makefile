# Thin wrappers over cmake and ctest.
BUILD ?= build
RELEASE ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: demo test build release bench clean

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

release:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DBG_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target bildgroesse

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: release
	rm -rf $(RELEASE)/demo && mkdir -p $(RELEASE)/demo
	cp samples/*.jpg $(RELEASE)/demo/
	cd $(RELEASE)/demo && ../bildgroesse d:klein h:600 n:Urlaub < /dev/null
	@echo
	@ls -l $(RELEASE)/demo/klein

clean:
	rm -rf $(BUILD) $(RELEASE)
