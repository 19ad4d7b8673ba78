# The same commands as the scripts, for machines that have make:
# make run      build what running needs and start the calendar (scripts/run.sh)
# make test     build everything and run every test (scripts/test.sh)
# make install  install ra3, qvconfig, the help image and the man pages under PREFIX
BUILD ?= build
PREFIX ?= /usr/local
WERROR ?= OFF
SANITIZE ?= OFF
BUILD_TYPE ?= RelWithDebInfo
export BUILD WERROR SANITIZE BUILD_TYPE

.PHONY: all build run test install clean

all: build

build:
	@bash scripts/build.sh run

run:
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
