#!/usr/bin/python3
# The file of held IDs, and the server program killed while it writes that
# file anew, in a network namespace of its own:
# - GUPnP walks the whole tree, and the program keeps the IDs it handed out;
# - the file is given many lines that name nothing (songs the library does
#   not hold and the places below them, copies of its lines, a line cut
#   short) and many of the form an earlier version wrote, which cannot be
#   judged and so stay: writing it anew takes a while;
# - the program is started and killed while it writes the file anew, until a
#   kill lands before the new file is in place: the file is as it was, byte
#   for byte;
# - started again, it writes the file with every line that may name
#   something and no other, leaves nothing else behind in the home folder,
#   and every ID held names what it named, asked before anything is browsed.
# Run as: unshare -rn python3 upnp_held_ids_file.py SERVER HOME INSTALL MUSIC
import os, random, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upnp_support import CONTENT_DIRECTORY, add_music, check_same, fail, find_media_server, get, launch_server, \
    prepare_network, start_server, stop_server, walk

server_binary, home, install, music = sys.argv[1:5]
prepare_network()
server = start_server(server_binary, home, install)
path = os.path.join(home, 'upnpids.txt')


def read(name):
    with open(name, encoding='utf-8', newline='') as text:
        return text.read()


def changed(written):
    try:
        now = os.stat(path)
    except FileNotFoundError:
        return True
    return (now.st_ino, now.st_size, now.st_mtime_ns) != (written.st_ino, written.st_size, written.st_mtime_ns)


def wait_until_answering(answering):
    for attempt in range(1200):
        try:
            get('/server')
            answering.set()
            return
        except Exception:
            time.sleep(0.05)


def temporaries():
    return [name for name in os.listdir(home) if name.startswith('.qw-') and name.endswith('.tmp')]


def begun():
    # A new file still empty shows no kill landing while it is written.
    for name in temporaries():
        try:
            if os.stat(os.path.join(home, name)).st_size > 0:
                return True
        except FileNotFoundError:
            pass
    return False


try:
    add_music(music)
    held, children = walk(find_media_server().get_service(CONTENT_DIRECTORY))
    stop_server(server)
    server = None
    kept = read(path)
    lines = kept.splitlines()
    if len(lines) < len(held) or not kept.endswith('\n'):
        fail('%d IDs held, %d lines kept' % (len(held), len(lines)))
    taken = {line.split(' ')[0] for line in lines}
    folders = [object_id for object_id, entry in held.items() if entry[3].startswith('object.container')]
    chance = random.Random(63)

    def new_id():
        while True:
            number = str(chance.randrange(1, 1 << 53))
            if number not in taken:
                taken.add(number)
                return number

    def line(above, key=None):
        number = new_id()
        return number, '%s %s %x%s\n' % (number, above, chance.getrandbits(64), '' if key is None else ' ' + key)
    earlier = ''.join(line(chance.choice(folders))[1] for k in range(100000))
    nothing = ''
    for k in range(10000):
        song, text = line(chance.choice(folders), 'song\\n%s/Gone %d.mp3' % (music, k))
        nothing += text + line(song, 'folder\\nMix')[1]
    given = kept + earlier + nothing + kept + lines[-1][:-3]
    expected = kept + earlier
    # Beside the running server's own lock file.
    names = sorted(name for name in os.listdir(home) if name != 'server.lock')

    landed = 0
    for attempt in range(40):
        with open(path, 'w', encoding='utf-8', newline='') as text:
            text.write(given)
        written = os.stat(path)
        server = launch_server(server_binary, home, install)
        answering = threading.Event()
        threading.Thread(target=wait_until_answering, args=(answering,), daemon=True).start()
        # Until the new file beside it holds some of its lines, or this one is changed.
        while not begun() and not changed(written) and server.poll() is None and not answering.is_set():
            pass
        server.kill()
        server.wait()
        server = None
        if answering.is_set() and not changed(written):
            fail('the program started without writing the file anew')
        left = read(path) if os.path.exists(path) else ''
        if left != given and left != expected:
            fail('a kill left the file neither as it was nor as written anew (%d bytes)' % len(left))
        # Killed before the new file was in place: that file, begun, is left.
        if left == given and any(0 < len(read(os.path.join(home, name))) and
                                 expected.startswith(read(os.path.join(home, name))) for name in temporaries()):
            landed += 1
            break
    if landed == 0:
        fail('no kill landed while the file was written anew')

    server = start_server(server_binary, home, install)
    directory = find_media_server().get_service(CONTENT_DIRECTORY)
    left = read(path)
    if left != expected:
        fail('written anew, the file has %d lines, not the %d that may name something' %
             (len(left.splitlines()), len(expected.splitlines())))
    held_names = sorted(name for name in os.listdir(home) if name != 'server.lock')
    if held_names != names:
        fail('the home folder holds %s, not %s' % (held_names, names))
    for object_id, before in sorted(held.items()):
        check_same(directory, object_id, before, 'after the kills')
    print('OK %d IDs held; a file of %d lines killed while written anew after %d starts; %d lines kept' %
          (len(held), len(given.splitlines()), attempt + 1, len(expected.splitlines())))
finally:
    if server is not None:
        stop_server(server)
