package music.cpp.client;

public class UserPlaylist extends Peer {
    public UserPlaylist(String name, long id) { super(name, id); }
}
