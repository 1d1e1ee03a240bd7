package music.cpp.client;

public class AutoTagsTableRow {
    public final String file;
    public final int field;
    public final String oldValue;
    public String newValue;
    public boolean selected = true;

    public AutoTagsTableRow(String file, int field, String oldValue, String newValue) {
        this.file = file;
        this.field = field;
        this.oldValue = oldValue;
        this.newValue = newValue;
    }

    public boolean isSelected() { return selected; }
    public int getField() { return field; }
    public String getFile() { return file; }
    public String getOldValue() { return oldValue; }
    public String getNewValue() { return newValue; }
}
