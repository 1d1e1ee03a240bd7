#!/usr/bin/python3
# A renderer resuming a queue it took from mixes, against the server program
# in a network namespace of its own:
# - GUPnP holds the songs of every artist's and every album's Mix;
# - the program is started again, as often as it takes for a reopened mix to
#   leave out a song it held; each time, before anything is browsed, every
#   held song answers BrowseMetadata as the same song under the same Mix and
#   streams the same bytes;
# - a song's file deleted and the library refreshed, the IDs that held it
#   get UPnP error 701 (No such object) and their streams 404, after a
#   restart too, and the file of held IDs keeps no line of it.
# Run as: unshare -rn python3 upnp_held_mix_songs.py SERVER HOME INSTALL MUSIC
import os, re, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upnp_support import CONTENT_DIRECTORY, add_music, browse, check_gone, check_same, didl_objects, fail, \
    find_media_server, get, prepare_network, remove_song, start_server, stop_server

server_binary, home, install, music = sys.argv[1:5]
prepare_network()
server = start_server(server_binary, home, install)


def song_files():
    return {name: open(os.path.join(music, name), 'rb').read() for name in os.listdir(music)
            if name.endswith('.mp3')}


def analyse():
    """Every song analysed, so the mixes can pick it."""
    count = len(song_files())
    for attempt in range(2400):
        page = get('/server')[1].decode()
        ready = re.search(r'Ready to mix</dt><dd>(\d+)<', page)
        if ready is not None and int(ready.group(1)) == count:
            return
        if 'tracks...' not in page and attempt % 20 == 0:
            get('/server/validate?action=Start+Validation')
        time.sleep(0.05)
    fail('the songs were not analysed')


def listed(directory, folder):
    """The folder's children by ID: ID, parent ID, title, class."""
    return {entry[0]: entry[:4] for entry in didl_objects(browse(directory, folder, 0, 0)[0])}


def mix_folders(directory):
    """The Mix folder of every artist and every album, by ID."""
    mixes = []
    for top in listed(directory, '0').values():
        if top[2] not in ('Artists', 'Albums'):
            continue
        for group in listed(directory, top[0]):
            mixes += [entry[0] for entry in listed(directory, group).values() if entry[2] == 'Mix']
    return mixes


def stream(object_id):
    return get('/upnp/music/%s.mp3' % object_id)[1]


def restart():
    global server
    stop_server(server)
    server = start_server(server_binary, home, install)
    return find_media_server().get_service(CONTENT_DIRECTORY)


try:
    add_music(music)
    analyse()
    directory = find_media_server().get_service(CONTENT_DIRECTORY)
    mixes = mix_folders(directory)
    if len(mixes) < 6:
        fail('only %d mix folders' % len(mixes))
    held, streamed = {}, {}
    files = song_files()

    def hold(mix, entries):
        for object_id, entry in entries.items():
            if object_id not in held:
                held[object_id] = entry
                streamed[object_id] = stream(object_id)
                if streamed[object_id] not in files.values():
                    fail('%s (%s) streams no song' % (object_id, entry[2]))
    for mix in mixes:
        hold(mix, listed(directory, mix))
    if len(held) < len(mixes):
        fail('the mixes picked %d songs' % len(held))

    # Mixes are made with another seed at each start; started again until a
    # reopened mix leaves out a song held from it.
    left_out = restarts = 0
    while left_out == 0:
        if restarts == 20:
            fail('started %d times, every reopened mix picked every song held from it' % restarts)
        directory = restart()
        restarts += 1
        for object_id, before in sorted(held.items()):
            check_same(directory, object_id, before, 'after restart %d' % restarts)
            if stream(object_id) != streamed[object_id]:
                fail('%s (%s) streams other bytes after restart %d' % (object_id, before[2], restarts))
        for mix in mixes:
            now = listed(directory, mix)
            left_out += sum(1 for object_id, entry in held.items() if entry[1] == mix and object_id not in now)
            hold(mix, now)

    # A song's file goes and the library is refreshed: the IDs that held it
    # name nothing, now and after a restart; the rest name what they named.
    names = {}
    for object_id, entry in held.items():
        names.setdefault(entry[2], []).append(object_id)
    title = max(names, key=lambda title: len(names[title]))
    gone = [name for name, data in files.items() if data == streamed[names[title][0]]]
    if len(gone) != 1:
        fail('%s is in %d files' % (title, len(gone)))
    remove_song(music, gone[0])
    for when in ('after the refresh', 'after the refresh and a restart'):
        if when != 'after the refresh':
            directory = restart()
        for object_id, before in sorted(held.items()):
            if before[2] != title:
                check_same(directory, object_id, before, when)
                continue
            check_gone(directory, object_id, True, '%s %s' % (title, when))
    lines = open(os.path.join(home, 'upnpids.txt'), encoding='utf-8').read().splitlines()
    ids = [line.split(' ')[0] for line in lines]
    if len(set(ids)) != len(ids):
        fail('the file of held IDs names an ID twice')
    if any(gone[0] in line for line in lines) or any(object_id in ids for object_id in names[title]):
        fail('the file of held IDs keeps the song whose file went')
    print('OK %d songs held from %d mixes across %d restarts, %d left out by their reopened mix, %d went '
          'with their file; %d IDs kept' % (len(held), len(mixes), restarts, left_out, len(names[title]), len(ids)))
finally:
    stop_server(server)
