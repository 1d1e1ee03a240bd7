#!/usr/bin/python3
# A real UPnP control point (GUPnP) against the server program, inside a
# network namespace of its own so nothing leaves this machine: discovery over
# SSDP, the actions of both services, the same tree whatever was browsed
# first, browsing the whole tree page by page, and fetching songs with ranges.
# Run as: unshare -rn python3 upnp_control_point.py SERVER HOME INSTALL MUSIC
import os, subprocess, sys, xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upnp_support import PORT, CONTENT_DIRECTORY, CONNECTION_MANAGER, add_music, browse, call, fail, \
    find_media_server, gupnp, prepare_network, start_server, stop_server

server_binary, home, install, music = sys.argv[1:5]
prepare_network()
server = start_server(server_binary, home, install, 'tivo=0\n')

try:
    add_music(music)
    titles = sorted(name for name in os.listdir(music) if name.endswith('.mp3'))

    # A multicast search on the group gets the root device's answer.
    import socket
    searcher = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    searcher.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
    # Searches are sent again, as control points do: a datagram may go before
    # the server's announcer has joined the group on a busy machine.
    searcher.settimeout(3)
    found = ''
    for attempt in range(20):
        searcher.sendto(b'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\n'
                        b'MX: 1\r\nST: ssdp:all\r\n\r\n', ('239.255.255.250', 1900))
        try:
            found = searcher.recv(4096).decode()
            break
        except socket.timeout:
            continue
    if 'LOCATION: http://127.0.0.1:%d/upnp/description.xml' % PORT not in found:
        fail('no search answer:\n' + found)

    GLib, GUPnP = gupnp()
    device = find_media_server()
    if not device.get_friendly_name().startswith('Mixer (build 561)'):
        fail('friendly name ' + device.get_friendly_name())
    directory = device.get_service(CONTENT_DIRECTORY)

    ns = {'d': 'urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/', 'dc': 'http://purl.org/dc/elements/1.1/'}
    def browse_all(object_id):
        entries, start = [], 0
        while True:
            result, returned, total = browse(directory, object_id, start, 2)
            entries += list(ET.fromstring(result))
            start += returned
            if returned == 0 or start >= total:
                return entries

    # Each path through the tree shows the same children whatever was browsed
    # before: Artists, then a genre, then Artists again.
    def containers(object_id):
        return [(entry.find('dc:title', ns).text, entry.get('id'), entry.get('parentID'))
                for entry in browse_all(object_id) if entry.tag.endswith('container')]
    def child(object_id, title):
        for name, entry_id, parent in containers(object_id):
            if name == title:
                if parent != object_id:
                    fail('%s lists %s with parent %s' % (object_id, title, parent))
                return entry_id
        fail('no %s under %s' % (title, object_id))
    def artist_view():
        artist = child(child('0', 'Artists'), 'Ada Drone')
        return artist, [(name, entry_id) for name, entry_id, parent in containers(artist)]
    first = artist_view()
    if [name for name, entry_id in first[1]] != ['Mix', 'Bells by Ada Drone', 'Tones by Ada Drone']:
        fail('Artists > Ada Drone shows %s' % first[1])
    folk_artist = child(child(child('0', 'Genres'), 'Folk'), 'Ada Drone')
    in_folk = [name for name, entry_id, parent in containers(folk_artist)]
    if folk_artist == first[0] or in_folk != ['Mix', 'Tones by Ada Drone']:
        fail('Genres > Folk > Ada Drone (%s) shows %s' % (folk_artist, in_folk))
    again = artist_view()
    if again != first:
        fail('Artists > Ada Drone changed from %s to %s' % (first, again))

    # Every action the service descriptions list answers; others are refused.
    manager = device.get_service(CONNECTION_MANAGER)
    answers = {
        'GetSortCapabilities': call(directory, 'GetSortCapabilities', {}, {'SortCaps': str}),
        'GetSystemUpdateID': call(directory, 'GetSystemUpdateID', {}, {'Id': int}),
        'GetSearchCapabilities': call(directory, 'GetSearchCapabilities', {}, {'SearchCaps': str}),
        'GetProtocolInfo': call(manager, 'GetProtocolInfo', {}, {'Source': str, 'Sink': str}),
        'GetCurrentConnectionIDs': call(manager, 'GetCurrentConnectionIDs', {}, {'ConnectionIDs': str}),
        'GetCurrentConnectionInfo': call(manager, 'GetCurrentConnectionInfo', {'ConnectionID': 0},
                                         {'Status': str, 'Direction': str, 'PeerConnectionID': int}),
    }
    expected = {
        'GetSortCapabilities': {'SortCaps': None},
        'GetSystemUpdateID': {'Id': 3},
        # No Search action, so no search capabilities.
        'GetSearchCapabilities': {'SearchCaps': None},
        'GetCurrentConnectionIDs': {'ConnectionIDs': '0'},
        'GetCurrentConnectionInfo': {'Status': 'OK', 'Direction': 'Output', 'PeerConnectionID': -1},
    }
    for name, values in expected.items():
        got = {key: answers[name][key] or None for key in values}
        if got != values:
            fail('%s answered %s' % (name, answers[name]))
    sources = (answers['GetProtocolInfo']['Source'] or '').split(',')
    try:
        call(directory, 'Search', {'ContainerID': '0'}, {'Result': str})
        fail('Search was answered')
    except GLib.Error as error:
        if error.code != 401:
            fail('Search refused with %s' % error)

    songs, seen = {}, set()
    def walk(object_id, depth):
        for entry in browse_all(object_id):
            kind = entry.tag.split('}')[1]
            if kind == 'container':
                if entry.find('dc:title', ns).text != 'Mix' and entry.get('id') not in seen and depth < 6:
                    seen.add(entry.get('id'))
                    walk(entry.get('id'), depth + 1)
            else:
                res = entry.find('d:res', ns)
                songs[entry.find('dc:title', ns).text] = res.text
                if res.get('protocolInfo') not in sources:
                    fail('%s streams as %s, not in %s' % (res.text, res.get('protocolInfo'), sources))
    walk('0', 0)
    if len(songs) != len(titles):
        fail('browsed %d songs, expected %d: %s' % (len(songs), len(titles), sorted(songs)))

    # Every song plays, whole and by ranges, byte for byte.
    for title, url in songs.items():
        name = [n for n in titles if n[:-4].split(' ', 1)[-1] in title]
        path = os.path.join(music, name[0]) if name else None
        data = open(path, 'rb').read() if path else None
        whole = subprocess.run(['curl', '-s', '-o', os.path.join(home, 'whole'), url], timeout=60)
        if path is None or subprocess.run(['cmp', os.path.join(home, 'whole'), path]).returncode != 0:
            fail('whole song %s differs' % title)
        for first, last in ((100, 1099), (len(data) - 500, len(data) + 100)):
            subprocess.run(['curl', '-s', '-r', '%d-%d' % (first, last), '-o', os.path.join(home, 'part'), url], timeout=60)
            if open(os.path.join(home, 'part'), 'rb').read() != data[first:last + 1]:
                fail('range %d-%d of %s differs' % (first, last, title))
    print('OK %d songs' % len(songs))
finally:
    stop_server(server)
