package music.cpp.client;

/** A Java object standing for one native object. */
public class Peer {
    protected final String name;
    protected final long id;

    protected Peer(String name, long id) {
        this.name = name;
        this.id = id;
    }

    public long getID() { return id; }

    public String getName() { return name; }
}
