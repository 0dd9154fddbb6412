"""Runs a command whose standard input and controlling terminal are a fresh
pseudo-terminal, as a console program's would be; its output goes to this
script's own standard output and error. Exits with the command's status.
Usage: on_pty.py COMMAND [ARGUMENTS...]"""

import fcntl
import os
import subprocess
import sys
import termios


def main():
    master, slave = os.openpty()
    proc = subprocess.Popen(sys.argv[1:], stdin=slave, start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    status = proc.wait()
    os.close(master)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
