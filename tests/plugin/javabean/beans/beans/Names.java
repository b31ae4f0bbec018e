package beans;

import java.util.ArrayList;

/** A collection bean: three names. */
public class Names extends ArrayList<String> {
    private static final long serialVersionUID = 1L;

    public Names() {
        add("alpha");
        add("beta");
        add("gamma");
    }
}
