#!/usr/bin/python3
# Control points that hold what the server told them, against the server
# program in a network namespace of its own:
# - a keep-alive HTTP/1.1 client (http.client, which reuses its connection
#   unless told otherwise) runs every action twice in a row, and asks every
#   other service twice too;
# - GUPnP subscribes to both services, sees the subscriptions live and gets
#   the first event of each at its own callback;
# - GUPnP with GUPnP-AV walks the whole tree, the library is reloaded, and
#   every ID it held names the same object, with the same children;
# - started again, the device has the same UUID, every ID it held names the
#   same object before anything is browsed, and a held song streams;
# - a song's file deleted and the library refreshed, the IDs of what went
#   with it get UPnP error 701 (No such object) and its stream 404, while the
#   others still name what they named; the same at once when the refresh
#   takes an artist out of a genre (its last song there gone) though both stay;
# - IDs never given ("abc", "0x10", the empty one) name no object.
# Run as: unshare -rn python3 upnp_held_ids.py SERVER HOME INSTALL MUSIC
import http.client, os, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upnp_support import PORT, CONTENT_DIRECTORY, CONNECTION_MANAGER, add_music, browse, browse_error, check_gone, \
    check_same, didl_objects, fail, find_media_server, get, gupnp, prepare_network, remove_song, start_server, \
    stop_server, walk

server_binary, home, install, music = sys.argv[1:5]
prepare_network()
# The TiVo service too, so the keep-alive client meets every service.
server = start_server(server_binary, home, install, 'tivo=1\n')


def subscriptions(device):
    """Both services subscribed through GUPnP; the first event of each seen."""
    GLib, GUPnP = gupnp()
    from gi.repository import GObject
    loop = GLib.MainLoop()
    seen, lost = {}, []
    watched = [(device.get_service(CONTENT_DIRECTORY), 'SystemUpdateID', GObject.TYPE_UINT),
               (device.get_service(CONNECTION_MANAGER), 'CurrentConnectionIDs', GObject.TYPE_STRING)]

    def event(proxy, variable, value, *ignored):
        seen[variable] = value
        if len(seen) == len(watched):
            loop.quit()

    def subscription_lost(proxy, error):
        lost.append(error.message if error is not None else 'no reason given')
        loop.quit()
    for service, variable, kind in watched:
        service.connect('subscription-lost', subscription_lost)
        service.add_notify(variable, kind, event)
        service.set_subscribed(True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    if lost:
        fail('a subscription was lost: %s' % lost)
    if seen != {'SystemUpdateID': 3, 'CurrentConnectionIDs': '0'}:
        fail('first events seen: %s' % seen)
    for service, variable, kind in watched:
        if not service.get_subscribed():
            fail('%s is not subscribed' % variable)
        service.set_subscribed(False)


def actions_of(service_file):
    with open(os.path.join(install, service_file)) as description:
        return re.findall(r'<action>\s*<name>(\w+)</name>', description.read())


def keep_alive_client():
    """Every request twice in a row on one http.client connection, which sends
    the next request on the same socket unless the reply said it closes."""
    connection = http.client.HTTPConnection('127.0.0.1', PORT, timeout=30)
    arguments = {'Browse': '<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
                           '<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>',
                 'GetCurrentConnectionInfo': '<ConnectionID>0</ConnectionID>'}
    asked = 0

    def ask(method, target, body=None, headers=None, expect=b''):
        nonlocal asked
        for time in (1, 2):
            try:
                connection.request(method, target, body, headers or {})
                reply = connection.getresponse()
                data = reply.read()
            except (http.client.HTTPException, OSError) as error:
                fail('%s %s, time %d: %r' % (method, target, time, error))
            if reply.status != 200 or expect not in data:
                fail('%s %s, time %d: %d %r' % (method, target, time, reply.status, data[:300]))
            asked += 1

    for service, urn in (('ContentDirectory', CONTENT_DIRECTORY), ('ConnectionManager', CONNECTION_MANAGER)):
        for action in actions_of(service + '1.xml'):
            body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s'
                    '</u:%s></s:Body></s:Envelope>' % (action, urn, arguments.get(action, ''), action))
            ask('POST', '/upnp/upnp/%s.xml' % service, body.encode(),
                {'SOAPACTION': '"%s#%s"' % (urn, action), 'Content-Type': 'text/xml; charset="utf-8"'},
                ('<u:%sResponse' % action).encode())
    for target, expect in (('/upnp/description.xml', b'<UDN>'), ('/upnp/upnp/ContentDirectory.xml', b'<scpd'),
                           ('/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic&ItemCount=3',
                            b'<TiVoContainer'),
                           ('/api/version', b'Version'), ('/webui/src/blue/index.html', b''),
                           ('/server', b'')):
        ask('GET', target, expect=expect)
    connection.close()
    return asked


def ways_of(children):
    """Each object's way down from the top, its titles joined."""
    ways, pending = {'0': ''}, ['0']
    while pending:
        folder = pending.pop()
        for object_id, title in children.get(folder, []):
            if object_id not in ways:
                ways[object_id] = ways[folder] + ' > ' + title
                pending.append(object_id)
    return ways


try:
    add_music(music)
    asked = keep_alive_client()
    device = find_media_server()
    directory = device.get_service(CONTENT_DIRECTORY)
    subscriptions(device)

    held, children = walk(directory)
    if len(held) < 20:
        fail('only %d objects in the tree' % len(held))
    if get('/server/reload')[0] != 200:  # the page it sends the browser to
        fail('no reload')
    # Asked at once, before anything is browsed anew.
    for object_id, before in sorted(held.items()):
        result, returned, total = browse(directory, object_id, 0, 0, 'BrowseMetadata')
        now = didl_objects(result)
        if (returned, total, len(now)) != (1, 1, 1) or now[0][:4] != before:
            fail('%s was %s, is now %s' % (object_id, before, now))
    for folder, listed in sorted(children.items()):
        result, returned, total = browse(directory, folder, 0, 0)
        now = [(entry[0], entry[2]) for entry in didl_objects(result)]
        if now != listed:
            fail('%s listed %s, lists %s' % (folder, listed, now))

    udn = device.get_udn()
    stop_server(server)
    server = start_server(server_binary, home, install, 'tivo=0\n')
    description = get('/upnp/description.xml')[1].decode()
    if '<UDN>%s</UDN>' % udn not in description:
        fail('the device was %s and is now %s' % (udn, re.findall('<UDN>.*</UDN>', description)))

    # Started again: what it held names the same, asked before any walk.
    directory = find_media_server().get_service(CONTENT_DIRECTORY)
    songs = {name: open(os.path.join(music, name), 'rb').read() for name in os.listdir(music)
             if name.endswith('.mp3')}
    streamed = 0
    for object_id, before in sorted(held.items()):
        check_same(directory, object_id, before, 'after the restart')
        if before[3].startswith('object.item'):
            data = get('/upnp/music/%s.mp3' % object_id)[1]
            if data not in songs.values():
                fail('%s (%s) streams %d bytes that are no song' % (object_id, before[2], len(data)))
            streamed += 1

    # A song's file goes and the library is refreshed: what went with it is
    # no object any more, never another one.
    remove_song(music, '02 Rain.mp3')
    ways = ways_of(children)
    gone = 0
    for object_id, before in sorted(held.items()):
        if not any(word in ways.get(object_id, '') for word in ('Rain', 'Brook Static', 'Weather')):
            check_same(directory, object_id, before, 'after the refresh')
            continue
        check_gone(directory, object_id, before[3].startswith('object.item'), ways[object_id])
        gone += 1
    if gone < 3:
        fail('only %d held objects went with the song' % gone)

    # Ada Drone's last Electronic song goes: the genre and the artist stay,
    # but Electronic no longer lists the artist. What stood below it there is
    # no object at once, as after a restart; the rest still names the same.
    remove_song(music, '04 Chime.mp3')
    taken = 0
    for object_id, before in sorted(held.items()):
        way = ways.get(object_id, '')
        if any(word in way for word in ('Rain', 'Brook Static', 'Weather')):
            continue
        if 'Electronic > Ada Drone' in way or 'Bells' in way or 'Chime' in way:
            check_gone(directory, object_id, before[3].startswith('object.item'), way)
            taken += 1
        else:
            check_same(directory, object_id, before, 'after the artist left a genre')
    if taken < 3:
        fail('only %d held objects went with the artist leaving the genre' % taken)

    for never_given in ('12345', 'abc', '0x10', '', '-1'):
        if browse_error(directory, never_given) != 701:
            fail('the ID %r, never given, is taken for an object' % never_given)
    print('OK %d requests kept alive, %d IDs held across a restart, %d streamed, %d gone, %d taken away' %
          (asked, len(held), streamed, gone, taken))
finally:
    stop_server(server)
