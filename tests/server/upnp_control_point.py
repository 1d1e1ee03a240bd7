#!/usr/bin/python3
# A real UPnP control point (GUPnP) against the server program, inside a
# network namespace of its own so nothing leaves this machine: discovery over
# SSDP, browsing the whole tree page by page, and fetching songs with ranges.
# Run as: unshare -rn python3 upnp_control_point.py SERVER HOME INSTALL MUSIC
import os, subprocess, sys, time, urllib.parse, urllib.request, warnings, xml.etree.ElementTree as ET

server_binary, home, install, music = sys.argv[1:5]
PORT = 8080  # the namespace is ours alone

def run(*command):
    subprocess.run(command, check=True)

def fail(text):
    print('FAIL: ' + text)
    sys.exit(1)

run('ip', 'link', 'set', 'lo', 'up')
run('ip', 'link', 'set', 'lo', 'multicast', 'on')
run('ip', 'route', 'add', '239.0.0.0/8', 'dev', 'lo')

with open(os.path.join(home, 'qwx.ini'), 'w') as settings:
    settings.write('[services]\nport=%d\ntivo=0\nupnp=1\nssdpaddress=127.0.0.1\nssdpport=1900\n' % PORT)
server = subprocess.Popen([server_binary, '-root', home, '-home', install],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def get(path, headers=None):
    request = urllib.request.Request('http://127.0.0.1:%d%s' % (PORT, path), headers=headers or {})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.status, reply.read()

try:
    for attempt in range(600):
        try:
            get('/server')
            break
        except Exception:
            time.sleep(0.05)
    get('/server/add?root=' + urllib.parse.quote(music))
    titles = sorted(name for name in os.listdir(music) if name.endswith('.mp3'))
    for attempt in range(1200):
        listed = get('/server/search?query=')[1].decode()
        if listed.count('<BR>') >= len(titles):
            break
        time.sleep(0.05)

    # A multicast search on the group gets the root device's answer.
    import socket
    searcher = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    searcher.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
    searcher.settimeout(30)
    searcher.sendto(b'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\n'
                    b'MX: 1\r\nST: ssdp:all\r\n\r\n', ('239.255.255.250', 1900))
    found = searcher.recv(4096).decode()
    if 'LOCATION: http://127.0.0.1:%d/upnp/description.xml' % PORT not in found:
        fail('no search answer:\n' + found)

    import gi
    gi.require_version('GUPnP', '1.6')
    from gi.repository import Gio, GLib, GUPnP
    warnings.simplefilter('ignore', DeprecationWarning)  # the plain constructor is all we need
    context = GUPnP.Context.new('lo', 0)
    control = GUPnP.ControlPoint.new(context, 'urn:schemas-upnp-org:device:MediaServer:1')
    loop = GLib.MainLoop()
    devices = []
    def available(point, proxy):
        devices.append(proxy)
        loop.quit()
    control.connect('device-proxy-available', available)
    control.set_active(True)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    if not devices:
        fail('the control point found no media server')
    device = devices[0]
    if not device.get_friendly_name().startswith('Mixer (build 561)'):
        fail('friendly name ' + device.get_friendly_name())
    directory = device.get_service('urn:schemas-upnp-org:service:ContentDirectory:1')

    ns = {'d': 'urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/', 'dc': 'http://purl.org/dc/elements/1.1/'}
    def browse(object_id, start, count):
        action = GUPnP.ServiceProxyAction.new_from_list(
            'Browse', ['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount', 'SortCriteria'],
            [object_id, 'BrowseDirectChildren', '*', start, count, ''])
        directory.call_action(action, None)
        ok, values = action.get_result_list(['Result', 'NumberReturned', 'TotalMatches'], [str, int, int])
        if not ok:
            fail('Browse of %s failed' % object_id)
        return ET.fromstring(values[0]), values[1], values[2]

    def browse_all(object_id):
        entries, start = [], 0
        while True:
            didl, returned, total = browse(object_id, start, 2)
            entries += list(didl)
            start += returned
            if returned == 0 or start >= total:
                return entries

    songs, seen = {}, set()
    def walk(object_id, depth):
        for entry in browse_all(object_id):
            kind = entry.tag.split('}')[1]
            if kind == 'container':
                if entry.find('dc:title', ns).text != 'Mix' and entry.get('id') not in seen and depth < 6:
                    seen.add(entry.get('id'))
                    walk(entry.get('id'), depth + 1)
            else:
                songs[entry.find('dc:title', ns).text] = entry.find('d:res', ns).text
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
    server.terminate()
    server.wait()
