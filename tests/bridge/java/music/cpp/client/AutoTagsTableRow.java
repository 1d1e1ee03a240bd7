package music.cpp.client;

public class AutoTagsTableRow {
    public final String file;
    public final int field;
    public final String oldValue;
    public final String newValue;

    public AutoTagsTableRow(String file, int field, String oldValue, String newValue) {
        this.file = file;
        this.field = field;
        this.oldValue = oldValue;
        this.newValue = newValue;
    }
}
