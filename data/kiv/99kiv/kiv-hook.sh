#!/bin/bash
# pre-pivot hook of 99kiv: the boot work of kiv.sh before dracut's break point.
/bin/bash /usr/lib/kiv/kiv.sh boot
