// The Java side of the JavaBean object handler: describes bean classes
// (properties with their accessors, public methods, parameters) and the
// classes of Java archives to the native plug-in, which calls it through
// JNI. One instance serves one introspection; it keeps no state between
// introspections except the archive listing and the method order per class.

import java.beans.IndexedPropertyDescriptor;
import java.beans.IntrospectionException;
import java.beans.Introspector;
import java.beans.PropertyDescriptor;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

public class BeanHandler {
    private static final int GETTER = 1;
    private static final int SETTER = 2;
    private static final int IS_GETTER = 4;
    private static final int INDEXED_GETTER = 8;
    private static final int INDEXED_SETTER = 16;
    private static final int INDEXED_IS_GETTER = 32;

    private final List<String> beans = new ArrayList<>();

    public BeanHandler() {
    }

    /** Lists the public top-level classes of a Java archive. */
    public boolean enumJavaBeans(String jarPath) {
        beans.clear();
        if (jarPath == null || jarPath.isEmpty()) {
            return false;
        }
        try (JarFile jar = new JarFile(jarPath)) {
            Enumeration<JarEntry> entries = jar.entries();
            while (entries.hasMoreElements()) {
                String name = entries.nextElement().getName();
                if (name.endsWith(".class") && name.indexOf('$') < 0 && !name.startsWith("META-INF/")) {
                    beans.add(name.substring(0, name.length() - ".class".length()).replace('/', '.'));
                }
            }
        } catch (IOException | SecurityException e) {
            return false;
        }
        beans.sort(Comparator.naturalOrder());
        return true;
    }

    public int getBeanCount() {
        return beans.size();
    }

    public String getBeanName(int index) {
        return index >= 0 && index < beans.size() ? beans.get(index) : null;
    }

    public int getBeanIndex(String name) {
        return beans.indexOf(name);
    }

    private static PropertyDescriptor[] properties(Class<?> c) {
        try {
            PropertyDescriptor[] found = Introspector.getBeanInfo(c, Object.class).getPropertyDescriptors();
            return found != null ? found : new PropertyDescriptor[0];
        } catch (IntrospectionException e) {
            return new PropertyDescriptor[0];
        }
    }

    private static boolean isGetter(Method m) {
        return m != null && m.getName().startsWith("is");
    }

    public int getPropertyCount(Class<?> c) {
        return c == null ? 0 : properties(c).length;
    }

    /** Types, names and accessor flags of the class's properties. */
    public int getPropertyInfo(Class<?> c, int count, String[] types, String[] names, int[] flags) {
        if (c == null || types == null || names == null || flags == null) {
            return 0;
        }
        PropertyDescriptor[] found = properties(c);
        int n = Math.min(Math.min(count, found.length), Math.min(types.length, Math.min(names.length, flags.length)));
        for (int i = 0; i < n; i++) {
            PropertyDescriptor p = found[i];
            int bits = 0;
            Class<?> type = p.getPropertyType();
            if (p instanceof IndexedPropertyDescriptor) {
                IndexedPropertyDescriptor indexed = (IndexedPropertyDescriptor) p;
                // The indexed accessors describe the property; the accessors
                // of the whole array stay reachable as ordinary methods.
                type = indexed.getIndexedPropertyType();
                if (indexed.getIndexedReadMethod() != null) {
                    bits |= isGetter(indexed.getIndexedReadMethod()) ? INDEXED_IS_GETTER : INDEXED_GETTER;
                }
                if (indexed.getIndexedWriteMethod() != null) {
                    bits |= INDEXED_SETTER;
                }
            } else {
                if (p.getReadMethod() != null) {
                    bits |= isGetter(p.getReadMethod()) ? IS_GETTER : GETTER;
                }
                if (p.getWriteMethod() != null) {
                    bits |= SETTER;
                }
            }
            types[i] = type != null ? type.getName() : "";
            names[i] = p.getName();
            flags[i] = bits;
        }
        return n;
    }

    /** The public methods in a stable order: by name, then by parameter types. */
    private static Method[] methods(Class<?> c) {
        Method[] found = c.getMethods();
        List<Method> kept = new ArrayList<>();
        for (Method m : found) {
            if (!Modifier.isStatic(m.getModifiers()) && !m.isBridge() && !m.isSynthetic()) {
                kept.add(m);
            }
        }
        kept.sort(Comparator.comparing(Method::getName).thenComparing(m -> Arrays.toString(m.getParameterTypes())));
        return kept.toArray(new Method[0]);
    }

    public int getMethodCount(Class<?> c) {
        return c == null ? 0 : methods(c).length;
    }

    /** Names, return types and this class's own index of every public method. */
    public int getMethodInfo(Class<?> c, int count, String[] names, String[] types, int[] ids) {
        if (c == null || names == null || types == null || ids == null) {
            return 0;
        }
        Method[] found = methods(c);
        int n = Math.min(Math.min(count, found.length), Math.min(names.length, Math.min(types.length, ids.length)));
        for (int i = 0; i < n; i++) {
            names[i] = found[i].getName();
            types[i] = found[i].getReturnType().getName();
            ids[i] = i;
        }
        return n;
    }

    public int getParameterCount(Class<?> c, int method) {
        if (c == null) {
            return 0;
        }
        Method[] found = methods(c);
        return method >= 0 && method < found.length ? found[method].getParameterCount() : 0;
    }

    /** Names (when compiled in) and types of a method's parameters. */
    public int getParameterInfo(Class<?> c, int method, int count, String[] names, String[] types) {
        if (c == null || names == null || types == null) {
            return 0;
        }
        Method[] found = methods(c);
        if (method < 0 || method >= found.length) {
            return 0;
        }
        Parameter[] parameters = found[method].getParameters();
        int n = Math.min(Math.min(count, parameters.length), Math.min(names.length, types.length));
        for (int j = 0; j < n; j++) {
            names[j] = parameters[j].isNamePresent() ? parameters[j].getName() : "";
            types[j] = parameters[j].getType().getName();
        }
        return n;
    }

    public String getClassName(Class<?> c) {
        return c == null ? null : c.getName();
    }
}
