package music.cpp.client;

/** The library's status counts as getStatus reports them. */
public class Status {
    public final int unanalyzable, pending, processed, data, unprocessedData;
    public final boolean needsWork;

    public Status(int unanalyzable, int pending, int processed, int data, int unprocessedData, boolean needsWork) {
        this.unanalyzable = unanalyzable;
        this.pending = pending;
        this.processed = processed;
        this.data = data;
        this.unprocessedData = unprocessedData;
        this.needsWork = needsWork;
    }

    public String toString() {
        return unanalyzable + "/" + pending + "/" + processed + "/" + data + "/" + unprocessedData + "/" + needsWork;
    }
}
