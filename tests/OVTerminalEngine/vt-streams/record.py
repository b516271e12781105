#!/usr/bin/env python3
"""Records what programs write to a terminal, for the differential engine test.

Each recording runs one program on a new pseudo-terminal of 24 rows and 80 columns
(TERM=xterm-256color, LANG=C.UTF-8), types a fixed script of keys into it with pauses
between them, and stores every byte the program wrote, unchanged, in NAME.vt.
Run from this folder: ./record.py [NAME...]. The recordings are kept in the
repository, so the test does not depend on the programs or their versions.
"""
import fcntl, os, pty, select, struct, sys, termios, time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, '..', '..', '..', 'OVTerminal', 'Engine', 'VTState.cpp')

def record(name, argv, keys, settle=0.4):
    pid, fd = pty.fork()
    if pid == 0:
        env = {'TERM': 'xterm-256color', 'LANG': 'C.UTF-8', 'HOME': '/tmp/vt-record-home',
               'PATH': '/usr/bin:/bin', 'SHELL': '/bin/bash', 'PS1': '$ ',
               'LS_COLORS': os.popen('dircolors -b').read().split("'")[1]}
        os.makedirs(env['HOME'], exist_ok=True)
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
    out = bytearray()

    def drain(seconds):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return True
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            out.extend(data)

    alive = drain(1.0)
    for k in keys:
        if not alive:
            break
        if isinstance(k, (int, float)):
            alive = drain(k)
            continue
        os.write(fd, k.encode() if isinstance(k, str) else k)
        alive = drain(settle)
    if alive:
        drain(1.0)  # what the program writes as it ends
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    with open(os.path.join(HERE, name + '.vt'), 'wb') as f:
        f.write(out)
    print(name, len(out), 'bytes')

SESSIONS = {
    'ls-color': (['/bin/bash', '--norc', '-i'], [
        'ls --color=always -l /usr/bin | head -150\r', 'ls --color=always -F /etc\r',
        'ls --color=always -la /usr/lib/x86_64-linux-gnu | tail -80\r', 'exit\r']),
    'vim': (['vim', '-u', 'DEFAULTS', '-i', 'NONE', '-n', SOURCE], [
        ':syntax on\r', '\x04', '\x04', '\x04', '/m_row\r', 'n', 'n', 'G', 'gg', ':set number\r',
        '20j', 'ohello, world \xc3\xa9\xe7\x95\x8c x\x1b', 'dd', 'u', ':vsplit\r', '\x17w', '\x06', '\x02',
        ':split\r', '30j', ':set nonumber\r', ':q!\r', ':q!\r', ':q!\r']),
    'less': (['less', SOURCE], [' ', ' ', ' ', '/screen\r', 'n', 'n', 'G', 'g', 'b', '-N\r', ' ', 'q']),
    'top': (['top', '-d', '0.5'], [1.2, 'c', 1.0, 'M', 1.0, 'q']),
    'htop': (['htop', '-d', '5'], [1.2, '\x1bOB', '\x1bOB', '\x1b[6~', 'M', 1.0, 't', 1.0, '\x1bOP', 1.0, '\x1b', 'q']),
    'tmux': (['tmux', '-f', '/dev/null', '-L', 'vt-record', 'new-session', '/bin/bash --norc -i'], [
        'seq 1 60\r', 'ls --color=always -F /etc | head -40\r', '\x02%', 'printf "\\033[1;32mgreen\\033[0m\\n"\r',
        'seq 1 30\r', '\x02"', 'ls --color=always /usr/bin | head -50\r', '\x02o', 'clear\r',
        'echo wide \xe7\x95\x8c\xe7\x95\x8c done\r', 'exit\r', 'exit\r', 'exit\r'], ),
}

if __name__ == '__main__':
    for name in sys.argv[1:] or SESSIONS:
        argv, keys = SESSIONS[name]
        record(name, argv, keys)
