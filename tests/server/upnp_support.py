# What the UPnP control point scripts share. Each runs inside a network
# namespace of its own (unshare -rn), so nothing leaves this machine: the
# loopback interface carries multicast, the server program listens on it,
# and a GUPnP control point finds it there.
import os, subprocess, sys, time, urllib.error, urllib.parse, urllib.request, warnings

PORT = 8080  # the namespace is ours alone
CONTENT_DIRECTORY = 'urn:schemas-upnp-org:service:ContentDirectory:1'
CONNECTION_MANAGER = 'urn:schemas-upnp-org:service:ConnectionManager:1'


def fail(text):
    print('FAIL: ' + text)
    sys.exit(1)


def run(*command):
    subprocess.run(command, check=True)


def prepare_network():
    run('ip', 'link', 'set', 'lo', 'up')
    run('ip', 'link', 'set', 'lo', 'multicast', 'on')
    run('ip', 'route', 'add', '239.0.0.0/8', 'dev', 'lo')


def launch_server(server_binary, home, install, settings=''):
    """The server program with UPnP on, SSDP on the loopback interface, just
    started."""
    with open(os.path.join(home, 'qwx.ini'), 'w') as ini:
        ini.write('[services]\nport=%d\nupnp=1\nssdpaddress=127.0.0.1\nssdpport=1900\n%s' % (PORT, settings))
    return subprocess.Popen([server_binary, '-root', home, '-home', install, 'start'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_server(server_binary, home, install, settings=''):
    """The server program as launch_server starts it, once it answers."""
    server = launch_server(server_binary, home, install, settings)
    for attempt in range(600):
        try:
            get('/server')
            return server
        except Exception:
            time.sleep(0.05)
    fail('the server did not come up')


def stop_server(server):
    server.terminate()
    server.wait()


def get(path, headers=None):
    request = urllib.request.Request('http://127.0.0.1:%d%s' % (PORT, path), headers=headers or {})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.status, reply.read()


def add_music(music):
    """Adds the folder and waits until every song in it is in the library."""
    get('/server/add?root=' + urllib.parse.quote(music))
    count = len([name for name in os.listdir(music) if name.endswith('.mp3')])
    for attempt in range(1200):
        if get('/server/search?query=')[1].decode().count('<BR>') >= count:
            return
        time.sleep(0.05)
    fail('the songs of %s were not added' % music)


def remove_song(music, name):
    """Deletes the song's file and refreshes the library, until the library
    no longer holds the song."""
    count = len([other for other in os.listdir(music) if other.endswith('.mp3')]) - 1
    os.remove(os.path.join(music, name))
    get('/server/refresh')
    for attempt in range(1200):
        if get('/server/search?query=')[1].decode().count('<BR>') == count:
            return
        time.sleep(0.05)
    fail('the refresh kept the song whose file went')


def gupnp():
    import gi
    gi.require_version('GUPnP', '1.6')
    from gi.repository import GLib, GUPnP
    warnings.simplefilter('ignore', DeprecationWarning)  # the plain constructors are all we need
    return GLib, GUPnP


def new_context(GLib, GUPnP):
    """A context on loopback. Its HTTP port is drawn at random and may be
    taken by another program's socket by the time it binds, so draw again."""
    for attempt in range(20):
        try:
            return GUPnP.Context.new('lo', 0)
        except GLib.GError as error:
            if 'Could not create HTTP server' not in str(error):
                raise
            last = error
    fail('no context on loopback: %s' % last)


def find_media_server():
    """The media server's device proxy, found over SSDP; the context and the
    control point stay alive with it."""
    GLib, GUPnP = gupnp()
    context = new_context(GLib, GUPnP)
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
    find_media_server.kept = (context, control)
    return devices[0]


def call(service, name, arguments, outputs):
    """One action through GUPnP: the output values by name."""
    GLib, GUPnP = gupnp()
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(arguments), list(arguments.values()))
    service.call_action(action, None)
    ok, values = action.get_result_list(list(outputs), list(outputs.values()))
    if not ok:
        fail('%s gave no result' % name)
    return dict(zip(outputs, values))


def browse(directory, object_id, start, count, flag='BrowseDirectChildren'):
    """Result (the DIDL-Lite text), NumberReturned and TotalMatches."""
    values = call(directory, 'Browse',
                  {'ObjectID': object_id, 'BrowseFlag': flag, 'Filter': '*', 'StartingIndex': start,
                   'RequestedCount': count, 'SortCriteria': ''},
                  {'Result': str, 'NumberReturned': int, 'TotalMatches': int})
    return values['Result'], values['NumberReturned'], values['TotalMatches']


def didl_objects(didl):
    """The objects of a DIDL-Lite document as GUPnP-AV reads them: ID, parent
    ID, title, class and, for a container, its child count."""
    import gi
    gi.require_version('GUPnPAV', '1.0')
    from gi.repository import GUPnPAV
    objects = []
    parser = GUPnPAV.DIDLLiteParser.new()

    def available(parser, found):
        count = found.get_child_count() if isinstance(found, GUPnPAV.DIDLLiteContainer) else None
        objects.append((found.get_id(), found.get_parent_id(), found.get_title(), found.get_upnp_class(), count))
    parser.connect('object-available', available)
    parser.parse_didl(didl)
    return objects


def check_same(directory, object_id, before, when):
    """Fails unless BrowseMetadata answers the ID with the object it named
    before: the same ID, parent ID, title and class."""
    result, returned, total = browse(directory, object_id, 0, 0, 'BrowseMetadata')
    now = didl_objects(result)
    if (returned, total, len(now)) != (1, 1, 1) or now[0][:4] != before:
        fail('%s was %s, is %s %s' % (object_id, before, now, when))


def browse_error(directory, object_id):
    """The UPnP error code BrowseMetadata of the ID gets, as GUPnP reports it;
    None when it is answered."""
    GLib, GUPnP = gupnp()
    arguments = {'ObjectID': object_id, 'BrowseFlag': 'BrowseMetadata', 'Filter': '*', 'StartingIndex': 0,
                 'RequestedCount': 0, 'SortCriteria': ''}
    action = GUPnP.ServiceProxyAction.new_from_list('Browse', list(arguments), list(arguments.values()))
    try:
        directory.call_action(action, None)
        action.get_result_list(['Result'], [str])
    except GLib.Error as error:
        return error.code
    return None


def walk(directory):
    """Every object below the top by ID, and every folder's children (a mix
    is made anew each time, so what a Mix folder lists is not compared)."""
    held, children, pending = {}, {}, ['0']
    while pending:
        folder = pending.pop()
        result, returned, total = browse(directory, folder, 0, 0)
        listed = didl_objects(result)
        if len(listed) != total:
            fail('%s lists %d of %d' % (folder, len(listed), total))
        if folder == '0' or held[folder][2] != 'Mix':
            children[folder] = [(entry[0], entry[2]) for entry in listed]
        for entry in listed:
            if entry[0] in held:
                continue
            held[entry[0]] = entry[:4]
            if entry[3].startswith('object.container') and entry[2] != 'Mix':
                pending.append(entry[0])
    return held, children


def check_gone(directory, object_id, item, what):
    """Fails unless BrowseMetadata of the ID gets UPnP error 701 (No such
    object) and, for an item, its stream 404."""
    code = browse_error(directory, object_id)
    if code != 701:
        fail('%s (%s) went, yet answers %s' % (object_id, what, code))
    if not item:
        return
    try:
        get('/upnp/music/%s.mp3' % object_id)
        fail('the stream of %s (%s) is still there' % (object_id, what))
    except urllib.error.HTTPError as error:
        if error.code != 404:
            fail('the stream of %s (%s) answers %d' % (object_id, what, error.code))
