# make run      build and start the calendar (QV defaults to $HOME/.qv)
# make test     build and run every test
# make install  install ra3, qvconfig and the help image under PREFIX
BUILD ?= build
PREFIX ?= /usr/local
WERROR ?= OFF
SANITIZE ?= OFF
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps build run test install clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DQV_WERROR=$(WERROR) -DQV_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD)

run: build
	@QV="$${QV:-$$HOME/.qv}"; export QV; \
	if [ ! -f "$$QV/qv.cfg" ]; then $(BUILD)/qvconfig --defaults || exit 1; fi; \
	exec $(BUILD)/ra3

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
